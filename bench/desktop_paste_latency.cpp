// Key release → paste sent: from the moment the X server is told the shortcut went up to the moment
// the paste shortcut is typed, through the real hotkey monitor (XInput2), recorder, staging,
// history, clipboard, focus check and XTEST inserter, with an engine that answers at once (the
// engine is excluded).
// The inserter waits its 20 ms paste delay on purpose; the budget is that delay plus 20 ms.
// Needs the test desktop: scripts/with-test-services build/bench/desktop_paste_latency
#include "core/async/RunUntilDone.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/refinement/NoCleanup.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/desktop/X11ActiveWindow.h"
#include "platform/hotkey/HotkeySources.h"
#include "platform/insertion/PasteboardTextInserter.h"
#include "platform/insertion/QtPasteboard.h"
#include "platform/insertion/XTestPasteSender.h"
#include "platform/permissions/PermissionStatus.h"
#include "platform/x11/XcbConnection.h"
#include "support/desktop/DesktopTesting.h"
#include "unit/core/dictation/CoordinatorDoubles.h"

#include <xcb/xtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>

namespace kestrune::bench {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Notes when the paste shortcut goes out.
class TimedPasteSender final : public platform::PasteKeySender {
public:
    bool isAvailable() const override { return m_keys.isAvailable(); }
    bool sendPaste(platform::PasteChord chord) override
    {
        sentAt = Steady::now();
        return m_keys.sendPaste(chord);
    }
    std::optional<Steady::time_point> sentAt;

private:
    platform::XTestPasteSender m_keys;
};

class InstantEngine final : public TranscriptionEngine {
public:
    Task<> prepare() override { co_return; }
    Task<QString> transcribe(std::vector<float>, std::optional<QString>) override
    {
        co_return QStringLiteral("benchmark");
    }
};

// Right Ctrl (X keycode 105) pressed or released through XTEST, and through the server.
void rightCtrl(const platform::XcbConnection& x, bool press)
{
    xcb_test_fake_input(x.get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, 105, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

void keyReleaseToPasteSent(benchmark::State& state)
{
    if (!test::displayAvailable() || !test::soundServerAvailable()) {
        state.SkipWithError("needs the test desktop (scripts/with-test-services)");
        return;
    }
    test::setDefaultSource(QStringLiteral("kestrune_microphone_48000"));
    QTemporaryDir data;
    test::Journal journal;
    auto settings = std::make_shared<test::FakeSettings>();
    settings->transcriptionSourceValue = TranscriptionSource::remote;
    settings->playFeedbackSoundsValue = false;
    // Every release ends the recording, however short the hold.
    settings->hotkeyModeValue = HotkeyMode::holdOnly;
    const auto checks = std::make_shared<platform::SessionPermissionChecks>();
    const auto window = std::make_shared<platform::X11ActiveWindow>();
    const auto keys = std::make_shared<TimedPasteSender>();
    std::shared_ptr<Clock> clock(&systemClock(), [](Clock*) { });
    DictationCoordinator coordinator({
        .settings = settings,
        .history = std::make_shared<TranscriptHistory>(100, data.path()),
        .pendingAudio = PendingAudioStore(data.filePath(QStringLiteral("pending"))),
        .cloud = std::make_shared<test::FakeCloud>(journal),
        .recorder = std::make_shared<platform::AudioRecorder>(),
        .inserter = std::make_shared<platform::PasteboardTextInserter>(
            20ms, 600ms,
            platform::PasteboardTextInserter::Desktop{std::make_shared<platform::QtPasteboard>(), keys, window, {}}),
        .makeEngine = [](OnDeviceModel, std::optional<QString>, LoadStateCallback) {
            return std::make_shared<InstantEngine>();
        },
        .makeCleaner = [](const DictationSettings&) { return std::make_shared<NoCleanup>(); },
        .usesInjectedEngine = true,
        .providers = std::make_shared<test::FakeProviders>(journal, *clock),
        .makeHotkeyMonitor = [](const HotkeyBinding& binding) -> std::unique_ptr<HotkeyMonitoring> {
            return platform::makeHotkeyMonitor(binding);
        },
        .microphone = std::make_shared<platform::SoundServerMicrophone>(checks),
        .permissions = std::make_shared<platform::LivePermissions>(checks),
        .frontmost = window,
        .sounds = std::make_shared<test::FakeSounds>(journal),
        .makeVoiceFilter = {},
        .clock = clock,
    });
    runUntilDone(coordinator.start(false), 10s);
    test::TestEditor editor;
    const platform::XcbConnection x;
    const std::vector<float> speech(48000 / 2, 0.25f);

    double worst = 0;
    for (auto _ : state) {
        rightCtrl(x, true);
        if (!test::waitFor([&] { return coordinator.phase() == DictationCoordinator::Phase::recording(); })) {
            state.SkipWithError(qPrintable(u"the key press started no recording: "_qs + coordinator.phase().debugName()));
            break;
        }
        {
            test::MicrophoneFeed feed(48000, speech);
            test::waitFor([&] { return feed.finished(); });
        }
        test::pump(100ms);
        keys->sentAt.reset();
        const Steady::time_point released = Steady::now();
        rightCtrl(x, false);
        test::waitFor([&] { return keys->sentAt.has_value(); }, 5s);
        const double seconds = keys->sentAt ? std::chrono::duration<double>(*keys->sentAt - released).count() : 5.0;
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        // Until the clipboard is back and the dictation has finished.
        test::waitFor([&] { return coordinator.activeEngineWork() == 0; }, 5s);
        test::pump(50ms);
    }
    state.counters["worst_ms"] = worst * 1000;
    state.counters["budget_ms"] = 40;
    coordinator.stop();
}

BENCHMARK(keyReleaseToPasteSent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace
} // namespace kestrune::bench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (!kestrune::platform::XcbConnection().isConnected())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
