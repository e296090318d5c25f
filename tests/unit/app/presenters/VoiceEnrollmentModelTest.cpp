#include "app/presenters/VoiceEnrollmentModel.h"
#include "core/async/RunUntilDone.h"
#include "core/settings/KestruneSettings.h"
#include "support/InMemorySecretStore.h"
#include "support/NetworkTesting.h"
#include "support/QtPrinters.h"
#include "replay/Journal.h"
#include "replay/ScriptedRecorder.h"
#include "unit/core/voice/VoiceFilterDoubles.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::await;

class VoiceEnrollmentModelTest : public ::testing::Test {
protected:
    VoiceEnrollmentModelTest()
        : clock(std::make_shared<ManualClock>()), recorder(std::make_shared<replay::ScriptedRecorder>(journal, *clock)),
          package(std::make_shared<test::FakeDiarizerPackage>(*clock)),
          model(std::make_unique<VoiceEnrollmentModel>(settings, recorder, package, clock))
    {
    }

    // Runs the attempt until its countdown has begun.
    Task<> startRecording()
    {
        const Task<> task = model->record();
        EXPECT_TRUE(runEventLoopUntil([this] { return model->isRecording(); }, 5000ms));
        return task;
    }

    void storePreviousSample()
    {
        settings.setVoiceEmbedding(std::vector<float>{0.25f});
        settings.setVoiceEmbeddingModel(QStringLiteral("speaker-model-1"));
        settings.setVoiceFilterEnabled(true);
    }

    replay::Journal journal;
    std::shared_ptr<test::InMemorySecretStore> secrets = std::make_shared<test::InMemorySecretStore>();
    KestruneSettings settings{std::make_shared<InMemoryDefaultsStore>(), Keychain(secrets)};
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<replay::ScriptedRecorder> recorder;
    std::shared_ptr<test::FakeDiarizerPackage> package;
    std::unique_ptr<VoiceEnrollmentModel> model;
};

TEST_F(VoiceEnrollmentModelTest, ASixSecondSampleIsStoredAndSwitchesTheFilterOn)
{
    EXPECT_FALSE(model->canSwitchFilter());
    model->setFilterEnabled(true);
    EXPECT_FALSE(settings.voiceFilterEnabled());
    EXPECT_EQ(model->recordButtonTitle(), QStringLiteral("Record my voice…"));
    EXPECT_FALSE(model->showsSampleSaved());

    const Task<> task = startRecording();
    QStringList shown;
    for (int second = 0; second < 6; ++second) {
        ASSERT_TRUE(model->isRecording());
        shown << model->countdownText();
        clock->advance(1s);
    }
    await(task);
    EXPECT_EQ(shown, QStringList({QStringLiteral("Recording — keep talking for 6s…"),
                                  QStringLiteral("Recording — keep talking for 5s…"),
                                  QStringLiteral("Recording — keep talking for 4s…"),
                                  QStringLiteral("Recording — keep talking for 3s…"),
                                  QStringLiteral("Recording — keep talking for 2s…"),
                                  QStringLiteral("Recording — keep talking for 1s…")}));
    EXPECT_FALSE(model->isRecording());
    // Six seconds at 16 kHz; the fake's embedding is the sample count.
    EXPECT_EQ(settings.voiceEmbedding(), std::optional(std::vector<float>{96000.0f}));
    EXPECT_EQ(settings.voiceEmbeddingModel(), QStringLiteral("speaker-model-1"));
    EXPECT_TRUE(settings.voiceFilterEnabled());
    EXPECT_TRUE(model->canSwitchFilter());
    EXPECT_TRUE(model->showsSampleSaved());
    EXPECT_EQ(model->recordButtonTitle(), QStringLiteral("Re-record my voice…"));
    EXPECT_EQ(model->errorMessage(), std::nullopt);

    // Switching off keeps the sample, and it can be switched on again without recording.
    model->setFilterEnabled(false);
    EXPECT_FALSE(settings.voiceFilterEnabled());
    EXPECT_TRUE(settings.voiceEmbedding().has_value());
    model->setFilterEnabled(true);
    EXPECT_TRUE(settings.voiceFilterEnabled());
}

// A failed re-recording shows why and leaves the earlier sample and the switch as they were.
TEST_F(VoiceEnrollmentModelTest, AFailedAttemptKeepsThePreviousSample)
{
    const struct {
        const char* name;
        std::function<void(replay::ScriptedRecorder&, test::FakeDiarizerPackage&)> arrange;
        QString message;
        bool modelFailed;
    } cases[] = {
        {"too short", [](replay::ScriptedRecorder& r, test::FakeDiarizerPackage&) { r.sampleCount = 16000; },
         QStringLiteral("That was too quiet or too short — try again and speak clearly."), false},
        {"model download",
         [](replay::ScriptedRecorder&, test::FakeDiarizerPackage& p) { p.downloadError = QStringLiteral("The download failed."); },
         QStringLiteral("The download failed."), true},
        {"recorder start",
         [](replay::ScriptedRecorder& r, test::FakeDiarizerPackage&) { r.startError = QStringLiteral("No microphone."); },
         QStringLiteral("No microphone."), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = std::make_shared<replay::ScriptedRecorder>(journal, *clock);
        package = std::make_shared<test::FakeDiarizerPackage>(*clock);
        model = std::make_unique<VoiceEnrollmentModel>(settings, recorder, package, clock);
        storePreviousSample();
        c.arrange(*recorder, *package);
        const Task<> task = model->record();
        ASSERT_TRUE(runEventLoopUntil([&] { return model->isRecording() || task.isDone(); }, 5000ms));
        clock->advance(6s);
        await(task);
        EXPECT_EQ(model->errorMessage(), std::optional(c.message));
        EXPECT_FALSE(model->isRecording());
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(model->modelStatus().has_value(), c.modelFailed);
        if (c.modelFailed) {
            EXPECT_EQ(model->modelStatus()->kind(), SpeechModelLoadState::Kind::failed);
        }
        EXPECT_EQ(settings.voiceEmbedding(), std::optional(std::vector<float>{0.25f}));
        EXPECT_TRUE(settings.voiceFilterEnabled());
        EXPECT_TRUE(model->showsSampleSaved());
        // A later attempt that works no longer shows the message.
        recorder->sampleCount.reset();
        recorder->startError.reset();
        package->downloadError.reset();
        std::ignore = startRecording();
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        model->disappear();
    }
}

TEST_F(VoiceEnrollmentModelTest, LeavingMidCountdownDiscardsTheRecordingSilently)
{
    storePreviousSample();
    const Task<> task = startRecording();
    clock->advance(3s);
    model->disappear();
    await(task);
    EXPECT_FALSE(model->isRecording());
    EXPECT_TRUE(journal.contains(QStringLiteral("recorder.cancel")));
    EXPECT_FALSE(journal.contains(QStringLiteral("recorder.stop")));
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(settings.voiceEmbedding(), std::optional(std::vector<float>{0.25f}));
    // No countdown goes on in the background.
    EXPECT_EQ(clock->pendingWakeUps(), 0u);
}

// Pressing the button while the model still downloads abandons that attempt for a new one, which
// records once and stores its sample.
TEST_F(VoiceEnrollmentModelTest, PressingAgainWhilePreparingStartsOver)
{
    package->downloadTime = 2s;
    package->reports = {{0.5, DiarizerDownloadProgress::Phase::downloading}};
    const Task<> first = model->record();
    ASSERT_TRUE(runEventLoopUntil([this] { return clock->pendingWakeUps() >= 2; }, 5000ms));
    clock->advance(150ms);
    ASSERT_TRUE(model->modelStatus().has_value());
    EXPECT_EQ(*model->modelStatus(), SpeechModelLoadState::downloading(0.5));

    package->downloadTime = 0s;
    const Task<> second = model->record();
    await(first);
    ASSERT_TRUE(runEventLoopUntil([this] { return model->isRecording(); }, 5000ms));
    clock->advance(6s);
    await(second);
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(settings.voiceEmbedding(), std::optional(std::vector<float>{96000.0f}));
    EXPECT_EQ(model->modelStatus(), std::nullopt);
}

} // namespace
} // namespace kestrune
