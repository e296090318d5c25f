#include "platform/audio/AudioRecorderError.h"
#include "platform/audio/AudioSampleSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace kestrune::platform {
namespace {

TEST(AudioSampleSink, CapacityIsSecondsTimesRateRoundedTowardZero)
{
    EXPECT_EQ(AudioSampleSink(600, 16000).capacity(), 9600000);
    EXPECT_EQ(AudioSampleSink(0.00099, 16000).capacity(), 15);
}

TEST(AudioSampleSinkDeathTest, AnUnusableCapacityEndsTheProgram)
{
    EXPECT_DEATH(AudioSampleSink(INFINITY, 16000), "no usable capacity");
    EXPECT_DEATH(AudioSampleSink(-1, 16000), "no usable capacity");
    EXPECT_DEATH(AudioSampleSink(1e12, 16000), "no usable capacity");
}

TEST(AudioSampleSink, AppendKeepsWhatFitsAndFlagsTheRest)
{
    AudioSampleSink sink(0.001, 16000); // 16 samples
    const std::vector<float> twelve(12, 0.25f);
    sink.append(twelve.data(), 12);
    EXPECT_FALSE(sink.didOverflow());
    const std::vector<float> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    sink.append(ten.data(), 10);
    EXPECT_TRUE(sink.didOverflow());
    EXPECT_EQ(sink.count(), sink.capacity());
    const std::vector<float> all = sink.drain();
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(std::vector<float>(all.begin() + 12, all.end()), (std::vector<float>{1, 2, 3, 4}));
    // The level is that of the samples just stored, 1..4.
    EXPECT_FLOAT_EQ(sink.level(), std::sqrt((1.0f + 4 + 9 + 16) / 4));

    sink.append(ten.data(), 1); // full: nothing more
    EXPECT_EQ(sink.count(), 16);
    sink.append(ten.data(), 0);
    sink.append(ten.data(), -3);
    EXPECT_EQ(sink.count(), 16);
}

TEST(AudioSampleSink, ResetStartsOverAndDrainLeavesTheSamples)
{
    AudioSampleSink sink(1, 16000);
    const std::vector<float> samples{0.5f, -0.5f};
    EXPECT_TRUE(sink.drain().empty());
    sink.append(samples.data(), 2);
    EXPECT_EQ(sink.drain(), samples);
    EXPECT_EQ(sink.drain(), samples);
    sink.reset();
    EXPECT_EQ(sink.count(), 0);
    EXPECT_EQ(sink.level(), 0);
    EXPECT_FALSE(sink.didOverflow());
}

// Ten minutes of room cost memory only while something is recorded: all of it, before the audio
// thread needs it, from reset() on; none after release(), which also forgets the samples.
TEST(AudioSampleSink, TheBlockIsResidentOnlyBetweenResetAndRelease)
{
    AudioSampleSink sink(600, 16000);
    const std::int64_t block = sink.capacity() * std::int64_t(sizeof(float));
    EXPECT_LT(sink.residentBytes(), 1 << 20);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sink.reset();
        // The first seconds at once, the rest shortly after from the helper thread.
        EXPECT_GE(sink.residentBytes(), 10 * 16000 * std::int64_t(sizeof(float)));
        const std::vector<float> second(16000, 0.25f);
        sink.append(second.data(), std::int64_t(second.size()));
        bool whole = false;
        for (int i = 0; i < 500 && !whole; ++i) {
            whole = sink.residentBytes() >= block;
            if (!whole)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(whole) << sink.residentBytes() << " of " << block << " bytes resident";
        EXPECT_EQ(sink.drain(), second);
        sink.release();
        EXPECT_LT(sink.residentBytes(), 1 << 20);
        EXPECT_EQ(sink.count(), 0);
        EXPECT_TRUE(sink.drain().empty());
    }
    // Appending after a release still works (the pages come back zeroed).
    const std::vector<float> three{0.1f, 0.2f, 0.3f};
    sink.append(three.data(), 3);
    EXPECT_EQ(sink.drain(), three);
}

TEST(AudioSampleSink, NormalizedLevelMapsMinus50dBToZeroAndFullScaleToOne)
{
    const std::pair<float, float> cases[] = {
        {1.0f, 1.0f}, {0.01f, 0.2f}, {0.001f, 0.0f}, {0.0f, 0.0f}, {2.0f, 1.0f}, {NAN, 0.0f}, {-1.0f, 0.0f}};
    for (const auto& [rms, expected] : cases)
        EXPECT_NEAR(AudioSampleSink::normalizedLevel(rms), expected, 1e-6) << rms;
}

TEST(AudioRecorderError, Descriptions)
{
    EXPECT_EQ(AudioRecorderError::converterUnavailable(44100).description(),
              u"Cannot convert audio from 44100.0Hz to 16kHz mono.");
    EXPECT_EQ(AudioRecorderError::converterUnavailable(22050.5).description(),
              u"Cannot convert audio from 22050.5Hz to 16kHz mono.");
    EXPECT_EQ(AudioRecorderError::engineFailed(QStringLiteral("Connection refused")).description(),
              u"Audio engine failed: Connection refused");
    EXPECT_EQ(AudioRecorderError::noInputDevice().description(), u"No audio input device available.");
    EXPECT_TRUE(AudioRecorderError::microphoneDenied().description().startsWith(u"Microphone access denied. "));
}

} // namespace
} // namespace kestrune::platform
