#pragma once

#include "core/dictation/DictationPlatform.h"
#include "replay/Journal.h"

#include <QString>

#include <optional>

namespace kestrune::replay {

// A hotkey monitor whose edges the script sends. Notes "hotkeys.start", "hotkeys.stop" and
// "hotkeys.binding NAME".
class ScriptedHotkeys final : public HotkeyMonitoring {
public:
    ScriptedHotkeys(Journal& journal, HotkeyBinding binding)
        : m_journal(journal),
          m_binding(std::move(binding))
    { }

    HotkeyBinding binding() const override { return m_binding; }
    void setBinding(const HotkeyBinding& binding) override;
    void setOnEdge(EdgeCallback callback) override { m_onEdge = std::move(callback); }
    void start() override;
    void stop() override;

    void emitEdge(const HotkeyEdge& edge) const;

    // `start` fails with this description when set.
    std::optional<QString> startError;
    bool running = false;

private:
    Journal& m_journal;
    HotkeyBinding m_binding;
    EdgeCallback m_onEdge;
};

// Answers with `current`; a request (noted "microphone.request") turns it into `answer`.
class ScriptedMicrophone final : public MicrophonePermission {
public:
    explicit ScriptedMicrophone(Journal& journal) : m_journal(journal) { }
    MicrophoneAuthorization status() const override { return current; }
    Task<bool> requestAccess() override;

    MicrophoneAuthorization current = MicrophoneAuthorization::authorized;
    MicrophoneAuthorization answer = MicrophoneAuthorization::authorized;

private:
    Journal& m_journal;
};

struct ScriptedPermissions final : PermissionProbe {
    bool allGranted() const override { return granted; }
    bool granted = true;
};

struct ScriptedFrontmost final : FrontmostApplicationSource {
    std::optional<RunningApplication> frontmostApplication() const override { return current; }
    std::optional<RunningApplication> current;
};

// Notes "sound NAME", with the name as details.
class ScriptedSounds final : public SoundPlayer {
public:
    explicit ScriptedSounds(Journal& journal) : m_journal(journal) { }
    void play(const QString& name) override;

private:
    Journal& m_journal;
};

} // namespace kestrune::replay
