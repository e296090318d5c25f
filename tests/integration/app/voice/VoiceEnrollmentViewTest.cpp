#include "app/presenters/VoiceEnrollmentModel.h"
#include "app/settings/SettingsWindow.h"
#include "app/voice/VoiceEnrollmentView.h"
#include "core/async/RunUntilDone.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/settings/KestruneSettings.h"
#include "support/app/AppFixture.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Closing the settings window or leaving the Speech tab in the middle of the countdown discards the
// recording without an error and keeps the stored sample.
TEST(VoiceEnrollmentView, LeavingMidCountdownDiscardsTheRecording)
{
    for (const bool closeWindow : {true, false}) {
        SCOPED_TRACE(closeWindow ? "window closed" : "tab left");
        test::AppFixture fixture;
        KestruneSettings& settings = fixture.model->settings();
        settings.setVoiceEmbedding(std::vector<float>{0.25f});
        settings.setVoiceFilterEnabled(true);
        SettingsWindowController& controller = fixture.model->settingsWindow();
        controller.showTab(SettingsWindowController::Tab::speech);
        auto* view = controller.window()->findChild<VoiceEnrollmentView*>();
        ASSERT_NE(view, nullptr);
        QPushButton* button = view->findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Re-record my voice…"));
        button->click();
        ASSERT_TRUE(runEventLoopUntil([&] { return view->model().isRecording(); }, 5000ms));
        ASSERT_TRUE(fixture.voiceRecorder && fixture.voiceRecorder->isRecording());
        fixture.clock->advance(3s);

        if (closeWindow)
            controller.window()->close();
        else
            controller.showTab(SettingsWindowController::Tab::general);
        QApplication::processEvents();
        EXPECT_FALSE(fixture.voiceRecorder->isRecording());
        EXPECT_FALSE(view->model().isRecording());
        EXPECT_EQ(view->model().errorMessage(), std::nullopt);
        fixture.clock->advance(10s);
        EXPECT_EQ(settings.voiceEmbedding(), std::optional(std::vector<float>{0.25f}));
        EXPECT_TRUE(settings.voiceFilterEnabled());
    }
}

} // namespace
} // namespace kestrune
