#include "support/TestData.h"
#include "unit/runtime/vad/AudioLevel.h"

#include "runtime/audio/Wav.h"
#include "runtime/ggml/ModelFileError.h"
#include "runtime/whisper/WhisperRecognizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::runtime::whisper {
namespace {

using ::testing::HasSubstr;

constexpr std::int64_t rate = 16000;
const char* const modelFile = "whisper-tiny-random/model-f16.bin";
const char* const vadFile = "silero-vad-v6.2.0-ggml.bin";

// jfk.wav twice with a two-second pause between (24 s), then silence up to `length`.
std::vector<float> twoSpeeches(double length)
{
    const auto jfk = readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    std::vector<float> samples(jfk);
    samples.resize(samples.size() + 2 * rate, 0.0f);
    samples.insert(samples.end(), jfk.begin(), jfk.end());
    samples.resize(static_cast<std::size_t>(length * rate), 0.0f);
    return samples;
}

class WhisperRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTRUNE_REQUIRE_TESTDATA(modelFile);
        KESTRUNE_REQUIRE_TESTDATA(vadFile);
    }
    std::filesystem::path model = kestrune::test::testDataFile(modelFile);
    std::filesystem::path vad = kestrune::test::testDataFile(vadFile);
};

TEST_F(WhisperRecognizerTest, OnlyRecordingsOverThirtySecondsAreCut)
{
    const WhisperRecognizer withoutVad(model);
    EXPECT_EQ(withoutVad.windows(twoSpeeches(30), true), (std::vector<vad::AudioWindow>{{0, 30 * rate}}));
    EXPECT_EQ(withoutVad.windows(twoSpeeches(31), false),
              (std::vector<vad::AudioWindow>{{0, 30 * rate}, {30 * rate, 31 * rate}}));
    try {
        withoutVad.windows(twoSpeeches(31), true);
        ADD_FAILURE() << "cut without a voice-activity model";
    } catch (const ModelFileError& error) {
        EXPECT_THAT(error.what(), HasSubstr("voice-activity model"));
    }

    // With the model the cut falls where the recording is silent.
    const WhisperRecognizer recognizer(model, vad);
    const auto samples = twoSpeeches(31);
    const auto windows = recognizer.windows(samples, true);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[1].start, windows[0].end);
    EXPECT_EQ(windows[1].end, 31 * rate);
    EXPECT_LT(test::levelAround(samples, windows[0].end), -40.0);
}

TEST_F(WhisperRecognizerTest, DecodesEveryWindowInOrder)
{
    const WhisperRecognizer recognizer(model, vad);
    EXPECT_EQ(recognizer.maxTokenContext(), 224);
    DecodingOptions options;
    options.temperatureFallbackCount = 0;
    options.sampleLength = 4;
    options.language = "de"; // an English-only model transcribes English whatever is asked
    const auto results = recognizer.transcribe(twoSpeeches(31), options, true);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) {
        EXPECT_EQ(result.language, "en");
        EXPECT_EQ(result.tokens.size(), 4u);
    }
    // The first window is the start of jfk.wav: its first tokens are the reference's greedy ones.
    EXPECT_EQ(results[0].tokens, (std::vector<int>{34419, 30655, 34419, 12689}));
    EXPECT_NO_THROW(recognizer.prewarm());
}

} // namespace
} // namespace kestrune::runtime::whisper
