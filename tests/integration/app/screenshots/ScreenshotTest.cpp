#include "app/hud/HUDContainer.h"
#include "app/look/Widgets.h"
#include "app/presenters/HUDPreviewStates.h"
#include "app/presenters/SetupAssistantModel.h"
#include "app/presenters/VoiceEnrollmentModel.h"
#include "app/settings/SettingsWindow.h"
#include "app/setup/SetupAssistantWindow.h"
#include "app/tray/TrayItem.h"
#include "app/voice/VoiceEnrollmentView.h"
#include "core/async/RunUntilDone.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/settings/KestruneSettings.h"
#include "support/app/AppFixture.h"
#include "support/app/Screenshots.h"

#include <QApplication>
#include <QMenu>
#include <QTabWidget>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::expectMatchesReference;
using test::render;

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

QImage windowPicture(QWidget* window)
{
    settle();
    return render(*window, window->palette().color(QPalette::Window));
}

// Every HUD state, on the preview's grey, as a person sees it over a desktop.
TEST(Screenshots, HUDStates)
{
    const QColor desktop = QColor::fromRgbF(0.35f, 0.35f, 0.35f);
    for (const HUDPreviewStates::Entry& entry : HUDPreviewStates::states()) {
        HUDContainer hud;
        hud.setState(entry.state);
        hud.adjustSize();
        QString name = entry.name.toLower();
        name.replace(QLatin1Char(' '), QLatin1Char('-'));
        expectMatchesReference(render(hud, desktop), QStringLiteral("hud-") + name);
    }
    HUDContainer preview;
    HUDState state;
    state.phase = DictationPhase::recording();
    state.levelHistory = HUDPreviewStates::sampleLevels();
    state.elapsed = 12;
    state.livePreviewText = QStringLiteral("so the plan for tomorrow is to meet at the station at nine and then walk "
                                           "over to the office together before the others arrive");
    preview.setState(state);
    preview.adjustSize();
    expectMatchesReference(render(preview, desktop), QStringLiteral("hud-live-preview"));
}

class WindowScreenshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.permissions->granted[platform::Permission::accessibility] = false;
    }
    TranscriptRecord record(QString text, DictationOutcome outcome, std::optional<QString> app, int minutes)
    {
        return {QUuid::createUuid(), QDateTime(QDate(2026, 3, 5), QTime(9, minutes), QTimeZone::systemTimeZone()),
                std::move(text), QString(), outcome, 4.2, std::move(app)};
    }

    test::AppFixture fixture;
};

TEST_F(WindowScreenshots, SettingsTabs)
{
    KestruneSettings& settings = fixture.model->settings();
    settings.setTranscriptionSource(TranscriptionSource::onDevice);
    settings.setModel(OnDeviceModel::parakeetTDT06BV3);
    TermDictionary terms;
    terms.terms = {QStringLiteral("Kestrune"), QStringLiteral("Parakeet")};
    settings.setDictionary(terms);
    settings.setSpokenLanguages({QStringLiteral("pl"), QStringLiteral("en")});
    TranscriptHistory& history = fixture.model->coordinator().history();
    history.add(record(QStringLiteral("Let's meet at the station at nine."), DictationOutcome::inserted,
                       QStringLiteral("org.gnome.TextEditor"), 5));
    history.add(record(QStringLiteral("um so the report is basically done"), DictationOutcome::insertedWithoutCleanup,
                       std::nullopt, 7));

    SettingsWindowController& controller = fixture.model->settingsWindow();
    const struct {
        SettingsWindowController::Tab tab;
        const char* name;
    } tabs[] = {
        {SettingsWindowController::Tab::speech, "settings-speech-local"},
        {SettingsWindowController::Tab::general, "settings-general"},
        {SettingsWindowController::Tab::history, "settings-history"},
        {SettingsWindowController::Tab::permissions, "settings-permissions"},
    };
    for (const auto& tab : tabs) {
        controller.showTab(tab.tab);
        expectMatchesReference(windowPicture(controller.window()), QString::fromLatin1(tab.name));
    }
    controller.showTab(SettingsWindowController::Tab::speech);
    // The voice section lies below the fold: shown on its own, with the speaker model's credit.
    QWidget* voice = controller.window()->findChild<VoiceEnrollmentView*>();
    ASSERT_NE(voice, nullptr);
    while (voice && !qobject_cast<FormSection*>(voice))
        voice = voice->parentWidget();
    ASSERT_NE(voice, nullptr);
    expectMatchesReference(windowPicture(voice), QStringLiteral("settings-speech-voice"));
    settings.setTranscriptionSource(TranscriptionSource::remote);
    expectMatchesReference(windowPicture(controller.window()), QStringLiteral("settings-speech-remote"));
    settings.setTranscriptionSource(TranscriptionSource::cloud);
    expectMatchesReference(windowPicture(controller.window()), QStringLiteral("settings-speech-cloud"));
    history.clear();
    controller.showTab(SettingsWindowController::Tab::history);
    expectMatchesReference(windowPicture(controller.window()), QStringLiteral("settings-history-empty"));
}

// The voice block as it looks before a sample, while recording, with a saved sample, and after the
// filter model failed to download.
TEST_F(WindowScreenshots, VoiceEnrollmentStates)
{
    using namespace std::chrono_literals;
    KestruneSettings& settings = fixture.model->settings();
    const auto show = [](VoiceEnrollmentView& view, const char* name) {
        // Wrapped lines settle over two layout passes.
        view.setFixedWidth(560);
        for (int pass = 0; pass < 2; ++pass) {
            settle();
            view.adjustSize();
        }
        expectMatchesReference(windowPicture(&view), QString::fromLatin1(name));
    };
    const auto makeView = [&] {
        return std::make_unique<VoiceEnrollmentView>(std::make_unique<VoiceEnrollmentModel>(
            settings, std::make_shared<replay::ScriptedRecorder>(fixture.journal, *fixture.clock), fixture.speakerDiarizer,
            fixture.clock));
    };

    auto view = makeView();
    view->show();
    show(*view, "voice-no-sample");
    const Task<> recording = view->model().record();
    ASSERT_TRUE(runEventLoopUntil([&] { return view->model().isRecording(); }, 5000ms));
    fixture.clock->advance(2s);
    show(*view, "voice-recording");
    fixture.clock->advance(4s);
    ASSERT_TRUE(runEventLoopUntil([&] { return recording.isDone(); }, 5000ms));
    show(*view, "voice-saved");

    fixture.speakerDiarizer->downloadError = QStringLiteral("The voice model could not be downloaded: no network.");
    auto failing = makeView();
    failing->show();
    const Task<> failed = failing->model().record();
    ASSERT_TRUE(runEventLoopUntil([&] { return failed.isDone(); }, 5000ms));
    show(*failing, "voice-failed");
}

TEST_F(WindowScreenshots, SetupAssistantSteps)
{
    fixture.model->showSetupAssistant();
    QWidget* window = fixture.model->setupAssistantWindow().window();
    ASSERT_NE(window, nullptr);
    auto* model = window->findChild<SetupAssistantModel*>();
    ASSERT_NE(model, nullptr);
    expectMatchesReference(windowPicture(window), QStringLiteral("setup-1-speech"));
    model->goContinue();
    expectMatchesReference(windowPicture(window), QStringLiteral("setup-2-configure-cloud"));
    model->setSpeechSource(TranscriptionSource::remote);
    model->goBack();
    model->goContinue();
    expectMatchesReference(windowPicture(window), QStringLiteral("setup-2-configure-remote"));
    model->setSpeechSource(TranscriptionSource::onDevice);
    model->goBack();
    model->goContinue();
    expectMatchesReference(windowPicture(window), QStringLiteral("setup-2-configure-local"));
    model->goContinue();
    expectMatchesReference(windowPicture(window), QStringLiteral("setup-3-language"));
    model->goContinue();
    expectMatchesReference(windowPicture(window), QStringLiteral("setup-4-voice"));
    model->goContinue();
    expectMatchesReference(windowPicture(window), QStringLiteral("setup-5-shortcut"));
    model->goContinue();
    expectMatchesReference(windowPicture(window), QStringLiteral("setup-6-permissions"));
    model->goContinue();
    expectMatchesReference(windowPicture(window), QStringLiteral("setup-7-ready"));
}

TEST_F(WindowScreenshots, TrayMenu)
{
    MenuInputs inputs;
    inputs.phase = DictationPhase::idle();
    inputs.modelState = SpeechModelLoadState::downloading(0.42);
    inputs.missingPermissionTitles = {QStringLiteral("Accessibility")};
    inputs.shortcutName = QStringLiteral("Right Ctrl");
    inputs.mostRecentText = QStringLiteral("hello");
    TrayItem tray([inputs] { return inputs; }, [](TrayItem::Action) {});
    settle();
    QMenu* menu = tray.menu();
    menu->adjustSize();
    menu->resize(menu->sizeHint());
    expectMatchesReference(render(*menu, menu->palette().color(QPalette::Window)), QStringLiteral("tray-menu"));
}

} // namespace
} // namespace kestrune
