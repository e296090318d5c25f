#include "support/TestData.h"

#include "runtime/whisper/ModelTokenDecoder.h"
#include "runtime/whisper/WindowDecoding.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace kestrune::runtime::whisper {
namespace {

struct Reference {
    const char* name;
    std::vector<int> prompt;
    // Text tokens compared one by one (the rest by count only).
    std::vector<int> tokens;
    std::size_t tokenCount;
    double avgLogprob, firstTokenLogprob, noSpeechProb, compressionRatio;
};

// Obtained with tests/reference/whisper_decode_reference.py: an independent float64 forward pass
// of the reference model on the reference log-mel of jfk.wav, then the reference decoding loop at
// temperature 0 (default suppression, no timestamps). Without a prompt, step 12 is a near tie
// (margin 8e-7), so only the tokens before it are compared; with the 3-token prompt every step is
// decided by at least 9e-5.
const std::vector<int> promptedTokens = {
    15467, 36291, 33525, 33525, 33525, 12689, 12689, 18096, 34419, 18096, 18096, 33525, 33525, 33525, 33525, 33525,
    33525, 33525, 33525, 33525, 33525, 33525, 18096, 33525, 33525, 33525, 33525, 2090,  29688, 16761, 29688, 30655,
    30655, 34419, 14419, 34419, 33525, 33525, 33525, 33525, 34419, 30655, 34419, 33525, 33525, 33525, 33525, 33525,
    33525, 33525, 33525, 8956,  33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525,
    33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525,
    33525, 33525, 33525, 33525, 39548, 14419, 2090,  14419, 29688, 30655, 34419, 30655, 30655, 29688, 29688, 33525,
    33525, 33525, 33525, 33525, 9964,  39548, 2090,  14419, 45905, 30655, 34419, 30655, 29688, 33525, 33525, 33525,
    12689, 12689, 33525, 33525, 33525, 12689, 12689, 39548, 33525, 14419, 2090,  8700,  39548, 33525, 33525, 33525,
    33525, 34419, 30655, 15467, 39548, 9964,  41073, 14419, 18749, 2565,  34478, 36291, 39548, 33525, 33525, 33525,
    33525, 33525, 33525, 33525, 33525, 33525, 9964,  39548, 39548, 9964,  39548, 39548, 9964,  33525, 33525, 18096,
    16960, 39548, 33525, 33525, 18096, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 39226,
    33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 13310, 39548, 33525, 33525,
    33525, 33525, 33525, 33525, 33525, 33525, 33525, 18096, 16960, 39548, 33525, 33525, 33525, 33525, 33525, 33525,
    33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 33525, 14419, 34419, 12689, 33525};

std::vector<int> longPrompt()
{
    std::vector<int> ids;
    for (int id = 1000; id < 1300; ++id)
        ids.push_back(id);
    return ids;
}

const Reference references[] = {
    {"no prompt", {}, {34419, 30655, 34419, 12689, 33525, 39226, 33525, 33525, 33525, 33525, 12689, 12689}, 222,
     -10.68343851589324, -10.736871872667015, 1.9832965637979418e-05, 7.347328244274809},
    {"three-token prompt", {3666, 1438, 318}, promptedTokens, 221, -10.6834487072814, -10.736885480168185,
     1.972864288388327e-05, 7.318007662835249},
    // 300 prompt tokens: the last 223 are kept, and decoding stops at the 448-token context.
    {"long prompt", longPrompt(), {}, 223, -10.681261762506528, -10.721759316397238, 2.0054071958728592e-05,
     14.936170212765957},
};

TEST(DecodingReference, GreedyPassAgreesWithTheReference)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/logmel.f32");
    const auto model = WhisperModel::load(kestrune::test::testDataFile("whisper-tiny-random/model-f16.bin"));
    std::ifstream in(kestrune::test::testDataFile("whisper-tiny-random/logmel.f32"), std::ios::binary);
    std::vector<float> mel(80 * 3000);
    in.read(reinterpret_cast<char*>(mel.data()), static_cast<std::streamsize>(mel.size() * sizeof(float)));
    ASSERT_TRUE(in);
    const EncodedAudio audio = model.encode(mel);
    const WindowDecoder windowDecoder(model.tokenizer(), model.maxTokenContext());

    for (const Reference& r : references) {
        SCOPED_TRACE(r.name);
        ModelTokenDecoder decoder(model, audio);
        DecodingOptions options;
        options.temperatureFallbackCount = 0;
        options.promptTokens = r.prompt;
        const WindowTranscript result = windowDecoder.decode(decoder, "en", options);
        ASSERT_EQ(result.tokens.size(), r.tokenCount);
        EXPECT_TRUE(std::equal(r.tokens.begin(), r.tokens.end(), result.tokens.begin()));
        EXPECT_NEAR(result.avgLogprob, r.avgLogprob, 1e-4 * std::abs(r.avgLogprob));
        EXPECT_NEAR(result.firstTokenLogprob, r.firstTokenLogprob, 1e-4 * std::abs(r.firstTokenLogprob));
        EXPECT_NEAR(result.noSpeechProb, r.noSpeechProb, 1e-4 * r.noSpeechProb);
        EXPECT_NEAR(result.compressionRatio, r.compressionRatio, 1e-4 * r.compressionRatio);
        EXPECT_EQ(result.language, "en");
        // A random model fails the average log-probability gate.
        EXPECT_EQ(result.result, PassResult::fallback);
        EXPECT_EQ(result.passes, std::vector<double>{0.0});
    }
}

} // namespace
} // namespace kestrune::runtime::whisper
