#include "support/TestData.h"
#include "unit/runtime/vad/AudioLevel.h"

#include "runtime/audio/Wav.h"
#include "runtime/vad/SilenceSplit.h"
#include "runtime/vad/SileroVad.h"
#include "runtime/vad/SpeechSegments.h"

#include <gtest/gtest.h>

namespace kestrune::runtime::vad {
namespace {

using test::levelAround;

constexpr std::int64_t rate = 16000;
const char* const modelFile = "silero-vad-v6.2.0-ggml.bin";

std::vector<float> silence(double seconds)
{
    return std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f);
}

class SileroVadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTRUNE_REQUIRE_TESTDATA(modelFile);
        KESTRUNE_REQUIRE_TESTDATA("jfk.wav");
        vad = std::make_unique<SileroVad>(SileroVad::load(kestrune::test::testDataFile(modelFile)));
        jfk = readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    }

    std::vector<SpeechSegment> segmentsOf(const std::vector<float>& samples) const
    {
        const auto p = vad->speechProbabilities(samples);
        EXPECT_EQ(p.size(), (samples.size() + 511) / 512);
        return speechSegments(p, SileroVad::frameSamples, static_cast<std::int64_t>(samples.size()));
    }

    std::unique_ptr<SileroVad> vad;
    std::vector<float> jfk;
};

// jfk.wav's words run from 0.32 s to 10.51 s of the file (where the public implementation's
// VAD-guided transcription places them), with pauses of about a second between its phrases. Nothing
// is found in the silence around it; the phrases may come as separate segments, split only where
// the recording is quiet.
TEST_F(SileroVadTest, FindsTheSpeechBetweenSilences)
{
    std::vector<float> samples = silence(3);
    samples.insert(samples.end(), jfk.begin(), jfk.end());
    const auto tail = silence(4);
    samples.insert(samples.end(), tail.begin(), tail.end());

    const auto segments = segmentsOf(samples);
    ASSERT_GE(segments.size(), 1u);
    ASSERT_LE(segments.size(), 5u);
    EXPECT_NEAR(static_cast<double>(segments.front().start) / rate, 3.32, 0.1);
    EXPECT_NEAR(static_cast<double>(segments.back().end) / rate, 13.51, 0.1);
    for (std::size_t i = 1; i < segments.size(); ++i)
        EXPECT_LT(levelAround(samples, (segments[i - 1].end + segments[i].start) / 2), -40.0);
    EXPECT_TRUE(segmentsOf(silence(5)).empty());
}

// 70 s of speech with pauses of 0.6 to 2 s between the sentences: every cut into 30-s windows
// falls where the recording is silent.
TEST_F(SileroVadTest, LongRecordingsAreCutOnlyInPauses)
{
    std::vector<float> samples;
    for (const double pause : {1.0, 0.8, 2.0, 0.6, 1.5, 0.7}) {
        const auto gap = silence(pause);
        samples.insert(samples.end(), gap.begin(), gap.end());
        samples.insert(samples.end(), jfk.begin(), jfk.end());
    }
    samples.resize(70 * rate);

    const auto windows = splitAtSilences(segmentsOf(samples), static_cast<std::int64_t>(samples.size()), 30 * rate);
    ASSERT_GE(windows.size(), 3u);
    EXPECT_EQ(windows.front().start, 0);
    EXPECT_EQ(windows.back().end, 70 * rate);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        EXPECT_LE(windows[i].end - windows[i].start, 30 * rate);
        if (i > 0) {
            EXPECT_EQ(windows[i].start, windows[i - 1].end);
            EXPECT_LT(levelAround(samples, windows[i].start), -40.0) << "cut at " << windows[i].start / double(rate);
        }
    }
}

} // namespace
} // namespace kestrune::runtime::vad
