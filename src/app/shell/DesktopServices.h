#pragma once

#include "core/async/Clock.h"
#include "core/contracts/AudioRecording.h"
#include "core/contracts/TextInserting.h"
#include "core/dictation/DictationPlatform.h"
#include "core/history/TranscriptHistory.h"
#include "core/secrets/SecretStore.h"
#include "core/settings/DefaultsStore.h"
#include "core/speech/ProviderFactory.h"
#include "core/voice/SpeakerDiarizerPackage.h"
#include "platform/permissions/PermissionChecks.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class KestruneSettings;

// Everything the program takes from the desktop it runs on: built from the Linux desktop layer
// by the program's entry point, and from doubles by the tests.
struct DesktopServices {
    std::shared_ptr<DefaultsStore> defaults;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<AudioRecording> recorder;
    // A microphone recorder apart from the dictation's, for recording a voice sample.
    std::function<std::shared_ptr<AudioRecording>()> makeRecorder;
    // The inserter, reading the user's extra terminal window classes from the settings.
    std::function<std::shared_ptr<TextInserting>(const KestruneSettings&)> makeInserter;
    HotkeyMonitorFactory makeHotkeyMonitor;
    std::shared_ptr<MicrophonePermission> microphone;
    std::shared_ptr<FrontmostApplicationSource> frontmost;
    std::shared_ptr<SoundPlayer> sounds;
    // The live checks of the three grants, shared by the windows and the coordinator.
    std::shared_ptr<const platform::PermissionChecks> permissionChecks;
    std::shared_ptr<PlainTextClipboard> clipboard;
    // An application's name from its identifier (window class); absent when unknown.
    std::function<std::optional<QString>(const QString&)> applicationName;
    ProviderFactory::Environment speech;
    // The voice filter's speaker diarizer; without it the voice filter is not offered.
    std::shared_ptr<SpeakerDiarizerPackage> speakerDiarizer;
    std::shared_ptr<Clock> clock;
    // Whether windows can be translucent now (a compositing manager runs).
    std::function<bool()> compositing;
    // Whether the desktop shows tray icons.
    std::function<bool()> trayAvailable;
    // Where history and pending recordings live; absent: the user's data folder.
    std::optional<QString> dataDirectory;
    // The folder of the log-in entry; empty: the user's configuration folder.
    QString configDirectory;
    QString cloudBaseURL;
    QUrl updateFeedURL;
    QString version;
    QString build;
    QString executable;
    std::function<void(const QUrl&)> openURL;
};

} // namespace kestrune
