#pragma once

#include "core/catalog/TranscriptionSource.h"
#include "core/dictation/DictationPlatform.h"
#include "core/hotkey/HotkeyMode.h"
#include "replay/ScriptedEngine.h"
#include "replay/ScriptedServices.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kestrune::cli {

// The settings a script sets; each absent one keeps its value.
struct ReplaySettings {
    std::optional<HotkeyMode> hotkeyMode;
    std::optional<TranscriptionSource> source;
    std::optional<bool> playFeedbackSounds;
    std::optional<bool> keepOnClipboard;
    std::optional<bool> livePreview;
    std::optional<QStringList> terms;
    std::optional<bool> voiceFilter;
};

// `null` (unknown) or an application identifier.
using ReplayFrontmost = std::optional<RunningApplication>;

struct ReplayEvent {
    double at = 0;
    std::optional<HotkeyEdge::Kind> key;
    bool reload = false;
    std::optional<ReplaySettings> settings;
    std::optional<ReplayFrontmost> frontmost;
    std::optional<MicrophoneAuthorization> microphone;
    std::optional<replay::ScriptedInserter::Outcome> insertion;
};

// A replay script, read strictly: an unknown key or value, or a value of the wrong type, is
// refused with a ReplayScriptError that names it.
struct ReplayScript {
    QString audioPath; // as written, relative to the script's folder
    ReplaySettings settings;
    MicrophoneAuthorization microphone = MicrophoneAuthorization::authorized;
    ReplayFrontmost frontmost;
    replay::ScriptedInserter::Outcome insertion = replay::ScriptedInserter::Outcome::inserted;
    replay::EngineScript engine;
    replay::CleanerScript cleaner;
    replay::VoiceFilterScript voiceFilter;
    // Left-over recordings staged before start-up: the first so many seconds of the audio each.
    std::vector<double> pendingSeconds;
    std::vector<ReplayEvent> events; // in time order
    std::optional<double> until;

    static ReplayScript fromJson(const QJsonObject& json);
};

// A script that asks for something replay does not know.
class ReplayScriptError : public std::runtime_error {
public:
    explicit ReplayScriptError(const QString& message)
        : std::runtime_error(message.toStdString()),
          m_message(message)
    { }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

} // namespace kestrune::cli
