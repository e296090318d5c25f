#include "support/TestData.h"

#include "runtime/audio/Wav.h"
#include "runtime/ggml/ModelFileError.h"
#include "runtime/whisper/WhisperModel.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>

namespace kestrune::runtime::whisper {
namespace {

std::vector<float> readFloats(const char* name)
{
    std::ifstream in(kestrune::test::testDataFile(name), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

std::vector<double> readNumbers(const char* name)
{
    std::ifstream in(kestrune::test::testDataFile(name));
    std::vector<double> values;
    for (double v; in >> v;)
        values.push_back(v);
    return values;
}

float maxAbs(const std::vector<float>& values)
{
    float largest = 0;
    for (float v : values)
        largest = std::max(largest, std::abs(v));
    return largest;
}

struct Top2Step {
    int step;
    int token;
    double logit;
    double margin;
};

// greedy-top2.txt: step, top-1 id, top-1 logit, top-2 id, top-2 logit, margin per line.
std::vector<Top2Step> readTop2(const char* name)
{
    std::ifstream in(kestrune::test::testDataFile(name));
    std::vector<Top2Step> steps;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Top2Step s{};
        int secondToken;
        double secondLogit;
        fields >> s.step >> s.token >> s.logit >> secondToken >> secondLogit >> s.margin;
        steps.push_back(s);
    }
    return steps;
}

float maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    EXPECT_EQ(a.size(), b.size());
    float worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// The random-weight model against the reference implementation's outputs on jfk.wav. The F16
// file holds exactly the reference weights; the products run in float32, hence F32 tolerances.
class WhisperReference : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/encoder.f32"); }
};

TEST_P(WhisperReference, EncoderMatches)
{
    const auto model = WhisperModel::load(kestrune::test::testDataFile(GetParam()));
    const auto encoded = model.encode(readFloats("whisper-tiny-random/logmel.f32"));
    EXPECT_EQ(encoded.frames, 1500);
    EXPECT_EQ(encoded.width, 64);
    const float error = maxAbsDifference(encoded.values, readFloats("whisper-tiny-random/encoder.f32"));
    RecordProperty("encoder_max_abs_error", ::testing::PrintToString(error));
    EXPECT_LT(error, 1e-5f);

    // End to end from the recording, through our own log-mel.
    const auto samples = readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    const auto fromAudio = model.encode(model.logMel(samples));
    EXPECT_LT(maxAbsDifference(fromAudio.values, readFloats("whisper-tiny-random/encoder.f32")), 1e-4f);
}

TEST_P(WhisperReference, FirstLogitsAndGreedyTokensMatch)
{
    const auto model = WhisperModel::load(kestrune::test::testDataFile(GetParam()));
    const auto encoded = model.encode(readFloats("whisper-tiny-random/logmel.f32"));
    const auto prefix = transcriptPrefix(model.tokenizer());
    ASSERT_EQ(prefix, (std::vector<int>{50257, 50362}));

    WhisperModel::Decoder decoder(model, encoded);
    const auto logits = decoder.feed(prefix);
    const float error = maxAbsDifference(logits, readFloats("whisper-tiny-random/logits-sot.f32"));
    RecordProperty("logits_max_abs_error", ::testing::PrintToString(error));
    EXPECT_LT(error, 1e-5f);

    // Step 12 is nearly tied in the reference, so ids are compared strictly up to step 11 and
    // every step is checked by teacher forcing against the reference's maximum logit.
    const auto reference = readNumbers("whisper-tiny-random/greedy-tokens.txt");
    const auto maxLogits = readNumbers("whisper-tiny-random/greedy-maxlogits.txt");
    ASSERT_EQ(reference.size(), 24u);
    const auto greedy = greedyDecode(model, encoded, prefix, 24);
    ASSERT_GE(greedy.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(greedy[i], static_cast<int>(reference[i])) << "step " << i;

    WhisperModel::Decoder forced(model, encoded);
    auto stepLogits = forced.feed(prefix);
    double worst = 0;
    for (std::size_t step = 0; step < reference.size(); ++step) {
        const int token = static_cast<int>(reference[step]);
        worst = std::max(worst, std::abs(stepLogits[static_cast<std::size_t>(token)] - maxLogits[step]));
        const int fed[] = {token};
        stepLogits = forced.feed(fed);
    }
    RecordProperty("greedy_logit_max_abs_error", ::testing::PrintToString(worst));
    EXPECT_LT(worst, 1e-5);
}

// The fast path (bfloat16 products where this CPU has them, audio keys and values as bytes) on the
// same model: every stage within 2e-2 of its scale, and the reference's token at every step
// whose margin is clear (all but the nearly tied step 12), fed the reference's tokens.
TEST_P(WhisperReference, FastPathStaysWithinItsTolerance)
{
    RecordProperty("bf16_products", hasFastProducts() ? "yes" : "no (this CPU: exact products)");
    const auto model = WhisperModel::load(kestrune::test::testDataFile(GetParam()), Precision::fast);
    const auto encoderReference = readFloats("whisper-tiny-random/encoder.f32");
    const auto encoded = model.encode(readFloats("whisper-tiny-random/logmel.f32"));
    const float encoderError = maxAbsDifference(encoded.values, encoderReference);
    RecordProperty("encoder_max_abs_error", ::testing::PrintToString(encoderError));
    EXPECT_LT(encoderError, 2e-2f * maxAbs(encoderReference));

    const auto logitsReference = readFloats("whisper-tiny-random/logits-sot.f32");
    const float scale = maxAbs(logitsReference);
    const auto prefix = transcriptPrefix(model.tokenizer());
    WhisperModel::Decoder forced(model, encoded);
    auto logits = forced.feed(prefix);
    const float logitsError = maxAbsDifference(logits, logitsReference);
    RecordProperty("logits_max_abs_error", ::testing::PrintToString(logitsError));
    EXPECT_LT(logitsError, 2e-2f * scale);

    const auto top2 = readTop2("whisper-tiny-random/greedy-top2.txt");
    ASSERT_EQ(top2.size(), 24u);
    double worst = 0;
    for (const auto& [step, token, best, margin] : top2) {
        worst = std::max(worst, std::abs(logits[static_cast<std::size_t>(token)] - best));
        const int chosen = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        if (margin > 1e-4) {
            EXPECT_EQ(chosen, token) << "step " << step << " margin " << margin;
        }
        const int fed[] = {token};
        logits = forced.feed(fed);
    }
    RecordProperty("greedy_logit_max_abs_error", ::testing::PrintToString(worst));
    EXPECT_LT(worst, 2e-2 * scale);
}

INSTANTIATE_TEST_SUITE_P(Files, WhisperReference,
                         ::testing::Values("whisper-tiny-random/model-f16.bin", "whisper-tiny-random/model-f32.bin"));

TEST(WhisperModel, DecoderGuardsItsContextAndVocabulary)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin");
    const auto model = WhisperModel::load(kestrune::test::testDataFile("whisper-tiny-random/model-f16.bin"));
    EXPECT_EQ(model.maxTokenContext(), 448);
    EncodedAudio silence{1500, 64, std::vector<float>(1500 * 64, 0.0f)};
    WhisperModel::Decoder decoder(model, silence);
    const int outside[] = {51864};
    EXPECT_THROW(decoder.feed(outside), std::invalid_argument);
    std::vector<int> tokens(448, 220);
    EXPECT_NO_THROW(decoder.feed(tokens));
    const int one[] = {220};
    EXPECT_THROW(decoder.feed(one), std::invalid_argument);
    decoder.reset();
    EXPECT_EQ(decoder.feed(one).size(), 51864u);

    const auto languages = detectLanguage(model, silence);
    ASSERT_EQ(languages.size(), 99u);
    double total = 0;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        total += languages[i].probability;
        if (i > 0) {
            EXPECT_GE(languages[i - 1].probability, languages[i].probability);
        }
    }
    EXPECT_NEAR(total, 1.0, 1e-4);
}

TEST(WhisperModel, RefusesAVocabularyOnlyFile)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-base.en-header-vocab.bin");
    EXPECT_THROW(WhisperModel::load(kestrune::test::testDataFile("whisper-base.en-header-vocab.bin")), ModelFileError);
}

} // namespace
} // namespace kestrune::runtime::whisper
