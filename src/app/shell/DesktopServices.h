#pragma once

#include "app/desktop/PermissionGrants.h"
#include "core/async/Clock.h"
#include "core/dictation/AudioRecording.h"
#include "core/dictation/DictationPlatform.h"
#include "core/dictation/TextInserting.h"
#include "core/history/TranscriptHistory.h"
#include "core/secrets/SecretStore.h"
#include "core/settings/DefaultsStore.h"
#include "core/speech/ProviderFactory.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace kestrune {

// Everything the program takes from the desktop it runs on: built from the Linux desktop layer
// by the program's entry point, and from doubles by the tests.
struct DesktopServices {
    std::shared_ptr<DefaultsStore> defaults;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<AudioRecording> recorder;
    std::shared_ptr<TextInserting> inserter;
    HotkeyMonitorFactory makeHotkeyMonitor;
    std::shared_ptr<MicrophonePermission> microphone;
    std::shared_ptr<FrontmostApplicationSource> frontmost;
    std::shared_ptr<SoundPlayer> sounds;
    std::shared_ptr<PermissionGrants> permissions;
    std::shared_ptr<PlainTextClipboard> clipboard;
    ProviderFactory::Environment speech;
    std::shared_ptr<Clock> clock;
    // Where history and pending recordings live; absent: the user's data folder.
    std::optional<QString> dataDirectory;
    QString cloudBaseURL;
    QUrl updateFeedURL;
    QString version;
    QString build;
    QString executable;
    std::function<void(const QUrl&)> openURL;
};

} // namespace kestrune
