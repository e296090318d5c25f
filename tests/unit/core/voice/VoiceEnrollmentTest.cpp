#include "unit/core/voice/VoiceFilterDoubles.h"

#include "core/async/RunUntilDone.h"
#include "core/voice/VoiceEnrollment.h"
#include "core/voice/VoiceFilterError.h"
#include "replay/Journal.h"
#include "replay/ScriptedFailure.h"
#include "replay/ScriptedRecorder.h"
#include "support/NetworkTesting.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using State = SpeechModelLoadState;
using Phase = DiarizerDownloadProgress::Phase;
using test::await;
using test::awaitError;

class VoiceEnrollmentTest : public ::testing::Test {
protected:
    VoiceEnrollmentTest()
        : clock(std::make_shared<ManualClock>())
        , recorder(std::make_shared<replay::ScriptedRecorder>(journal, *clock))
        , package(std::make_shared<test::FakeDiarizerPackage>(*clock))
        , enrollment(recorder, package, clock)
    {
    }

    // Runs the main thread's jobs until the worker has done `condition`.
    static void waitFor(const std::function<bool()>& condition)
    {
        EXPECT_TRUE(runEventLoopUntil(condition, 5000ms));
    }

    replay::Journal journal;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<replay::ScriptedRecorder> recorder;
    std::shared_ptr<test::FakeDiarizerPackage> package;
    VoiceEnrollment enrollment;
};

TEST_F(VoiceEnrollmentTest, PrepareMirrorsTheFiltersStateEvery150Milliseconds)
{
    package->downloadTime = 1s;
    package->reports = {{0.5, Phase::downloading}};
    int changes = 0;
    QObject::connect(&enrollment, &VoiceEnrollment::loadStateChanged, [&] { ++changes; });
    const Task<> preparing = enrollment.prepare();
    // The download sleeps on the clock, and so does the poll between its reads.
    const VoiceFilterEngine& engine = enrollment.filterEngine();
    waitFor([&] { return clock->pendingWakeUps() == 2 && engine.loadState() == State::downloading(0.5); });
    // The first read came before the filter started; the enrollment reads again only when polling.
    EXPECT_EQ(enrollment.loadState(), State::idle());
    clock->advance(149ms);
    EXPECT_EQ(enrollment.loadState(), State::idle());
    clock->advance(1ms);
    EXPECT_EQ(enrollment.loadState(), State::downloading(0.5));
    package->progress()({1.0, Phase::downloading});
    waitFor([&] { return engine.loadState() == State::downloading(1.0); });
    clock->advance(150ms);
    EXPECT_EQ(enrollment.loadState(), State::downloading(1.0));
    // Unchanged reads do not notify.
    EXPECT_EQ(changes, 2);
    clock->advance(150ms);
    EXPECT_EQ(changes, 2);

    clock->advance(550ms);
    await(preparing);
    EXPECT_EQ(enrollment.loadState(), State::ready());
    EXPECT_EQ(engine.modelIdentity(), QStringLiteral("speaker-model-1"));
    // The poll has ended.
    EXPECT_EQ(clock->pendingWakeUps(), 0u);
}

TEST_F(VoiceEnrollmentTest, AFailedPrepareStopsPollingAndShowsTheFailure)
{
    package->downloadTime = 1s;
    package->downloadError = QStringLiteral("No network.");
    const Task<> preparing = enrollment.prepare();
    waitFor([&] { return clock->pendingWakeUps() == 2; });
    clock->advance(1s);
    EXPECT_EQ(awaitError<test::DiarizerFailure>(preparing), QStringLiteral("No network."));
    EXPECT_EQ(enrollment.filterEngine().loadState(), State::failed(QStringLiteral("No network.")));
    EXPECT_EQ(enrollment.loadState(), State::failed(QStringLiteral("No network.")));
    EXPECT_EQ(clock->pendingWakeUps(), 0u);
}

TEST_F(VoiceEnrollmentTest, RecordsASampleAndTurnsItIntoAnEmbedding)
{
    await(enrollment.prepare());
    int recordingChanges = 0;
    QObject::connect(&enrollment, &VoiceEnrollment::isRecordingChanged, [&] { ++recordingChanges; });
    enrollment.start();
    EXPECT_TRUE(enrollment.isRecording());
    EXPECT_TRUE(recorder->isRecording());
    clock->advance(6s);
    const auto embedding = await(enrollment.stopAndExtractEmbedding());
    EXPECT_FALSE(enrollment.isRecording());
    EXPECT_EQ(recordingChanges, 2);
    ASSERT_TRUE(embedding);
    EXPECT_EQ(*embedding, std::vector<float>{96000.0f});
}

TEST_F(VoiceEnrollmentTest, ASampleUnderTwoSecondsGivesNoEmbedding)
{
    await(enrollment.prepare());
    const struct {
        std::size_t samples;
        bool embedded;
    } cases[] = {{30400, false}, {31999, false}, {32000, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        recorder->sampleCount = c.samples;
        enrollment.start();
        EXPECT_EQ(await(enrollment.stopAndExtractEmbedding()).has_value(), c.embedded);
    }
    EXPECT_EQ(package->events().filter(QStringLiteral("embed")), QStringList{QStringLiteral("embed 32000")});
}

TEST_F(VoiceEnrollmentTest, ErrorsOfTheRecorderAndTheFilterPropagate)
{
    recorder->startError = QStringLiteral("No microphone.");
    EXPECT_THROW(enrollment.start(), replay::ScriptedFailure);
    EXPECT_FALSE(enrollment.isRecording());
    recorder->startError.reset();
    // Not prepared: the sample is long enough, but the filter is not loaded.
    recorder->sampleCount = 48000;
    enrollment.start();
    EXPECT_EQ(awaitError<VoiceFilterError>(enrollment.stopAndExtractEmbedding()),
              QStringLiteral("Voice filter model is not loaded yet."));
    EXPECT_FALSE(enrollment.isRecording());
}

TEST_F(VoiceEnrollmentTest, CancelStopsEverythingAndDiscardsTheRecording)
{
    package->downloadTime = 1s;
    const Task<> preparing = enrollment.prepare();
    waitFor([&] { return clock->pendingWakeUps() == 2; });
    enrollment.start();
    enrollment.cancel();
    EXPECT_FALSE(enrollment.isRecording());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(journal.contains(QStringLiteral("recorder.cancel")));
    EXPECT_FALSE(journal.contains(QStringLiteral("recorder.stop")));
    // Only the download still waits; the poll has gone.
    EXPECT_EQ(clock->pendingWakeUps(), 1u);
    clock->advance(1s);
    await(preparing);
}

} // namespace
} // namespace kestrune
