#include "core/dictation/DictationCoordinator.h"
#include "core/refinement/NoCleanup.h"
#include "core/speech/RemoteWhisperEngine.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/desktop/X11ActiveWindow.h"
#include "platform/hotkey/HotkeySources.h"
#include "platform/insertion/DesktopPasteSender.h"
#include "platform/insertion/PasteboardTextInserter.h"
#include "platform/insertion/QtPasteboard.h"
#include "platform/permissions/PermissionStatus.h"
#include "platform/sound/PulseSoundPlayer.h"
#include "support/NetworkTesting.h"
#include "support/Services.h"
#include "support/TestData.h"
#include "support/desktop/DesktopTesting.h"
#include "unit/core/dictation/CoordinatorDoubles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;

// The whole loop on the test desktop: Right Ctrl held (through the X server) while the microphone
// hears speech, released, the recording sent to a speech service on loopback, and its words pasted
// into the focused client and kept in the history.
TEST(DictationLoop, HoldSpeakReleaseAndTheWordsAppearInTheFocusedClient)
{
    KESTRUNE_REQUIRE_SERVICE(test::displayAvailable(), "The test X server");
    KESTRUNE_REQUIRE_SERVICE(test::soundServerAvailable(), "The test sound server");
    KESTRUNE_REQUIRE_TESTDATA("jfk.wav");
    test::setDefaultSource(QStringLiteral("kestrune_microphone_48000"));

    test::TestHttpServer speechService;
    speechService.enqueue({200, {{"Content-Type", "application/json"}},
                           R"({"text":" And so, my fellow Americans, ask not. "})"});
    QTemporaryDir data;
    test::Journal journal;
    auto settings = std::make_shared<test::FakeSettings>();
    settings->transcriptionSourceValue = TranscriptionSource::remote;
    const auto checks = std::make_shared<SessionPermissionChecks>();
    const auto window = std::make_shared<X11ActiveWindow>();
    std::shared_ptr<Clock> clock(&systemClock(), [](Clock*) { });

    DictationCoordinator coordinator({
        .settings = settings,
        .history = std::make_shared<TranscriptHistory>(100, data.filePath(QStringLiteral("Kestrune"))),
        .pendingAudio = PendingAudioStore(data.filePath(QStringLiteral("Kestrune/pending"))),
        .cloud = std::make_shared<test::FakeCloud>(journal),
        .recorder = std::make_shared<AudioRecorder>(),
        .inserter = std::make_shared<PasteboardTextInserter>(
            20ms, 600ms,
            PasteboardTextInserter::Desktop{std::make_shared<QtPasteboard>(),
                                            DesktopPasteSender::forSession(SessionType::x11), window, {}}),
        .makeEngine = [&speechService](OnDeviceModel, std::optional<QString>, LoadStateCallback) {
            return std::make_shared<RemoteWhisperEngine>(RemoteWhisperEngine::Configuration{
                speechService.url(QStringLiteral("/v1")).toString(), QStringLiteral("test-key"),
                QStringLiteral("whisper-large-v3"), QStringLiteral("en"), AudioUploadFormat::wav, 30, nullptr});
        },
        .makeCleaner = [](const DictationSettings&) { return std::make_shared<NoCleanup>(); },
        .usesInjectedEngine = true,
        .providers = std::make_shared<test::FakeProviders>(journal, *clock),
        .makeHotkeyMonitor = [](const HotkeyBinding& binding) -> std::unique_ptr<HotkeyMonitoring> {
            return makeHotkeyMonitor(binding);
        },
        .microphone = std::make_shared<SoundServerMicrophone>(checks),
        .permissions = std::make_shared<LivePermissions>(checks),
        .frontmost = window,
        .sounds = std::make_shared<PulseSoundPlayer>(),
        .makeVoiceFilter = {},
        .clock = clock,
    });
    test::await(coordinator.start(false));
    ASSERT_TRUE(coordinator.modelState().isReady());
    ASSERT_EQ(coordinator.phase(), DictationCoordinator::Phase::idle());

    test::TestEditor editor;
    ASSERT_TRUE(editor.isReady());
    test::xdotool({"keydown", "Control_R"});
    ASSERT_TRUE(test::waitFor([&] { return coordinator.phase() == DictationCoordinator::Phase::recording(); }));
    {
        test::MicrophoneFeed feed(48000, test::referenceSpeech(3.0, 48000));
        ASSERT_TRUE(test::waitFor([&] { return feed.finished(); }));
    }
    test::pump(300ms);
    test::xdotool({"keyup", "Control_R"});

    EXPECT_TRUE(editor.waitForText(QStringLiteral("And so, my fellow Americans, ask not."), 15s)) << editor.text().toStdString();
    ASSERT_TRUE(test::waitFor([&] { return coordinator.activeEngineWork() == 0; }));
    const std::optional<TranscriptRecord> record = coordinator.history().mostRecent();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->outcome, DictationOutcome::inserted);
    EXPECT_EQ(record->text, u"And so, my fellow Americans, ask not.");
    EXPECT_EQ(record->targetApp, u"kestrune-test-editor"_qs);
    EXPECT_GT(record->durationSeconds, 2.9);
    ASSERT_EQ(speechService.requests().size(), 1);
    // The upload holds the recording as 16 kHz 16-bit WAV: the three seconds spoken.
    EXPECT_GT(speechService.requests().front().body.size(), 2.9 * 16000 * 2);
    coordinator.stop();
}

} // namespace
} // namespace kestrune::platform
