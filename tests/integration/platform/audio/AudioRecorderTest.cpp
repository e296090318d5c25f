#include "core/log/Log.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/AudioRecorderError.h"
#include "platform/audio/PulseConnection.h"
#include "support/Services.h"
#include "support/TestData.h"
#include "support/desktop/DesktopTesting.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;

const QString defaultMicrophone = QStringLiteral("kestrune_microphone_48000");

// The largest normalised cross-correlation of `recorded` with `reference` over lags of up to one
// second (the recording starts before the playback).
double bestCorrelation(const std::vector<float>& recorded, const std::vector<float>& reference)
{
    double referenceEnergy = 0;
    for (const float sample : reference)
        referenceEnergy += double(sample) * sample;
    double best = 0;
    for (std::size_t lag = 0; lag + reference.size() <= recorded.size() && lag <= 16000; ++lag) {
        double product = 0;
        double energy = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            product += double(recorded[lag + i]) * reference[i];
            energy += double(recorded[lag + i]) * recorded[lag + i];
        }
        if (energy > 0)
            best = std::max(best, product / std::sqrt(energy * referenceEnergy));
    }
    return best;
}

class AudioRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTRUNE_REQUIRE_SERVICE(test::soundServerAvailable(), "The test sound server");
        test::setDefaultSource(defaultMicrophone);
    }
    void TearDown() override { test::setDefaultSource(defaultMicrophone); }

    log::ScopedCapture logs;
};

class AudioRecorderRateTest : public AudioRecorderTest, public ::testing::WithParamInterface<int> { };

// Feeds `samples` to the test microphone of `rate` and waits until the recorder has them.
void feedAndWait(const AudioRecorder& recorder, std::vector<float> samples, int rate = 48000)
{
    const std::int64_t expected = recorder.sink().count() + std::int64_t(samples.size() * 16000 / rate);
    test::MicrophoneFeed feed(rate, std::move(samples));
    ASSERT_TRUE(test::waitFor([&] { return feed.finished(); }));
    ASSERT_TRUE(feed.error().isEmpty()) << feed.error().toStdString();
    // The server keeps back less than one fragment; the converter a few samples more.
    test::waitFor([&] { return recorder.sink().count() >= expected - 800; }, 5s);
}

TEST_P(AudioRecorderRateTest, RecordsTheSourceAs16kHzMono)
{
    KESTRUNE_REQUIRE_TESTDATA("jfk.wav");
    const int rate = GetParam();
    test::setDefaultSource(QStringLiteral("kestrune_microphone_%1").arg(rate));
    const std::vector<float> speech = test::referenceSpeech(3.0);

    AudioRecorder recorder;
    recorder.start();
    ASSERT_TRUE(recorder.isRecording());
    {
        test::MicrophoneFeed feed(rate, test::referenceSpeech(3.0, rate));
        ASSERT_TRUE(test::waitFor([&] { return feed.finished(); }));
        ASSERT_TRUE(feed.error().isEmpty()) << feed.error().toStdString();
    }
    test::waitFor([&] { return recorder.sink().count() >= 48000 - 800; }, 5s);
    EXPECT_GT(recorder.normalizedLevel(), 0.0f);
    const std::vector<float> recorded = recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.elapsed(), 0.0);

    // Three seconds of input are 48,000 samples.
    EXPECT_NEAR(double(recorded.size()), 48000.0, 800.0);
    EXPECT_GT(bestCorrelation(recorded, std::vector<float>(speech.begin(), speech.end() - 1600)), 0.98);
    const std::vector<QString> texts = logs.sink().texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts.front().startsWith(QStringLiteral("captured %1 samples (").arg(recorded.size())))
        << texts.front().toStdString();
}

INSTANTIATE_TEST_SUITE_P(SourceRates, AudioRecorderRateTest, ::testing::Values(44100, 48000));

TEST_F(AudioRecorderTest, PeekReturnsGrowingPrefixesWhileRecording)
{
    KESTRUNE_REQUIRE_TESTDATA("jfk.wav");
    const std::vector<float> speech = test::referenceSpeech(1.0, 48000);
    AudioRecorder recorder;
    recorder.start();
    feedAndWait(recorder, std::vector<float>(speech.begin(), speech.begin() + 24000));
    const std::vector<float> first = recorder.peek();
    feedAndWait(recorder, std::vector<float>(speech.begin() + 24000, speech.end()));
    const std::vector<float> second = recorder.peek();
    EXPECT_TRUE(recorder.isRecording());
    const std::vector<float> all = recorder.stop();
    EXPECT_GT(first.size(), 7000u);
    EXPECT_GT(second.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), all.begin()));
}

TEST_F(AudioRecorderTest, SilenceIsReportedAfterTheCaptureLine)
{
    // The test source holds back the tail of what an earlier test played, less than a fragment,
    // until more arrives: a first recording of silence takes it, so that the second is silent.
    {
        AudioRecorder flush;
        flush.start();
        feedAndWait(flush, std::vector<float>(9600, 0.0f));
        std::ignore = flush.stop();
    }
    const std::size_t earlier = logs.entries().size();

    AudioRecorder recorder;
    recorder.start();
    feedAndWait(recorder, std::vector<float>(24000, 0.0f));
    EXPECT_GT(recorder.elapsed(), 0.0);
    EXPECT_GT(recorder.stop().size(), 7000u);
    const std::vector<log::Entry> all = logs.entries();
    const std::vector<log::Entry> entries(all.begin() + std::ptrdiff_t(earlier), all.end());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].text.contains(u"peak=0.0000, device=")) << entries[0].text.toStdString();
    EXPECT_EQ(entries[1].level, log::Level::error);
    EXPECT_EQ(entries[1].text, u"microphone captured silence — input device may have changed since launch");
}

TEST_F(AudioRecorderTest, StopWhenNotRecordingReturnsNothingAndLogsNothing)
{
    AudioRecorder recorder;
    EXPECT_TRUE(recorder.stop().empty());
    recorder.cancel();
    EXPECT_TRUE(logs.entries().empty());
}

TEST_F(AudioRecorderTest, CancelDiscardsTheRecording)
{
    AudioRecorder recorder;
    recorder.start();
    feedAndWait(recorder, std::vector<float>(4800, 0.5f));
    recorder.cancel();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(recorder.peek().empty());
}

TEST_F(AudioRecorderTest, AMonitorAsDefaultSourceIsNoInputDevice)
{
    test::setDefaultSource(QStringLiteral("kestrune_speakers.monitor"));
    AudioRecorder recorder;
    try {
        recorder.start();
        FAIL() << "started without an input device";
    } catch (const AudioRecorderError& error) {
        EXPECT_EQ(error.kind(), AudioRecorderError::Kind::noInputDevice);
        EXPECT_EQ(error.description(), u"No audio input device available.");
    }
    EXPECT_FALSE(recorder.isRecording());
}

TEST_F(AudioRecorderTest, ADefaultSourceChangeKeepsTheRecordingAndTheNextStartFollowsIt)
{
    QString microphone44;
    for (const PulseConnection::Source& source : PulseConnection(QStringLiteral("test")).sources()) {
        if (source.name == "kestrune_microphone_44100")
            microphone44 = source.description;
    }
    AudioRecorder recorder;
    int changes = 0;
    QObject::connect(&recorder, &AudioRecorder::configurationChanged, [&changes] { ++changes; });
    recorder.start();
    test::setDefaultSource(QStringLiteral("kestrune_microphone_44100"));
    ASSERT_TRUE(test::waitFor([&] { return changes > 0; }));
    EXPECT_TRUE(recorder.isRecording());
    // The server moved the recording to the new default source, where it goes on.
    feedAndWait(recorder, std::vector<float>(9600, 0.5f), 44100);
    EXPECT_GT(recorder.stop().size(), 2000u);

    logs.sink().clear();
    recorder.start();
    recorder.stop();
    EXPECT_TRUE(logs.sink().texts().front().endsWith(QStringLiteral("device=") + microphone44))
        << logs.sink().texts().front().toStdString();
}

} // namespace
} // namespace kestrune::platform
