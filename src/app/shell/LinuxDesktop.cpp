#include "app/shell/LinuxDesktop.h"

#include "app/tray/TrayItem.h"
#include "core/Version.h"
#include "core/cloud/KestruneCloudClient.h"
#include "core/settings/KestruneSettings.h"
#include "core/settings/QSettingsDefaultsStore.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/FFmpegAACEncoder.h"
#include "platform/desktop/CompositingManager.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/desktop/X11ActiveWindow.h"
#include "platform/hotkey/HotkeySources.h"
#include "platform/insertion/DesktopPasteSender.h"
#include "platform/insertion/PasteboardTextInserter.h"
#include "platform/insertion/QtPasteboard.h"
#include "platform/keyring/LibsecretStore.h"
#include "platform/permissions/PermissionStatus.h"
#include "platform/sound/PulseSoundPlayer.h"
#include "platform/speech/RuntimeParakeetRecognizer.h"
#include "platform/speech/RuntimeSpeakerDiarizer.h"
#include "platform/speech/RuntimeWhisperRecognizer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHash>

namespace kestrune {

using namespace std::chrono_literals;

namespace {

// Application names from the desktop entries, each looked up once (a look-up reads every entry).
std::function<std::optional<QString>(const QString&)> cachedApplicationNames()
{
    auto entries = std::make_shared<platform::DesktopEntries>();
    auto known = std::make_shared<QHash<QString, std::optional<QString>>>();
    return [entries, known](const QString& windowClass) {
        const auto it = known->constFind(windowClass);
        if (it != known->constEnd())
            return *it;
        return *known->insert(windowClass, entries->displayName(windowClass));
    };
}

} // namespace

DesktopServices linuxDesktopServices()
{
    const auto checks = std::make_shared<platform::SessionPermissionChecks>();
    const auto activeWindow = std::make_shared<platform::X11ActiveWindow>();
    const auto pasteboard = std::make_shared<platform::QtPasteboard>();
    Clock& clock = systemClock();

    DesktopServices services;
    services.defaults = std::make_shared<QSettingsDefaultsStore>();
    services.secrets = std::make_shared<platform::LibsecretStore>();
    services.recorder = std::make_shared<platform::AudioRecorder>(clock);
    services.makeRecorder = [&clock] { return std::make_shared<platform::AudioRecorder>(clock); };
    services.makeInserter = [pasteboard, activeWindow](const KestruneSettings& settings) {
        return std::make_shared<platform::PasteboardTextInserter>(
            20ms, 600ms,
            platform::PasteboardTextInserter::Desktop{
                pasteboard, platform::DesktopPasteSender::forSession(platform::currentSessionType()), activeWindow,
                [&settings] { return settings.terminalWindowClasses(); }});
    };
    services.makeHotkeyMonitor = [](const HotkeyBinding& binding) -> std::unique_ptr<HotkeyMonitoring> {
        return platform::makeHotkeyMonitor(binding);
    };
    services.microphone = std::make_shared<platform::SoundServerMicrophone>(checks);
    services.frontmost = activeWindow;
    services.sounds = std::make_shared<platform::PulseSoundPlayer>(clock);
    services.permissionChecks = checks;
    services.clipboard = pasteboard;
    services.applicationName = cachedApplicationNames();
    services.speech.aacEncoder = std::make_shared<platform::FFmpegAACEncoder>();
    // The on-device engines take their files from the program's one model store.
    services.speech.modelStore = ModelStore();
    services.speech.whisperRecognizers = [](const ModelStore& store) {
        return platform::RuntimeWhisperRecognizerPackage::onStore(store);
    };
    services.speech.parakeetRecognizers = [](const ModelStore& store) {
        return platform::RuntimeParakeetRecognizer::onStore(store);
    };
    services.speakerDiarizer = std::make_shared<platform::RuntimeSpeakerDiarizerPackage>(
        platform::RuntimeSpeakerDiarizerPackage::fromStore(*services.speech.modelStore));
    services.clock = std::shared_ptr<Clock>(&clock, [](Clock*) { });
    services.trayAvailable = [] { return TrayItem::isAvailable(); };
    services.compositing = [compositing = std::make_shared<platform::CompositingManager>()] {
        return compositing->isRunning();
    };
    services.cloudBaseURL = KestruneCloudClient::defaultBaseURL();
    services.updateFeedURL = QUrl(QStringLiteral(KESTRUNE_UPDATE_FEED_URL));
    services.version = QString::fromUtf8(versionString());
    services.executable = QCoreApplication::applicationFilePath();
    services.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return services;
}

} // namespace kestrune
