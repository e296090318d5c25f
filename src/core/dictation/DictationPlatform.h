#pragma once

#include "core/async/Task.h"
#include "core/hotkey/HotkeyBinding.h"
#include "core/hotkey/HotkeyStateMachine.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What the dictation coordinator needs from the desktop, each behind a small interface so that the
// coordinator runs, and is tested, without one. All of them are used on the main thread.
namespace kestrune {

// Watches the one shortcut key system-wide and reports its presses and releases.
class HotkeyMonitoring {
public:
    using EdgeCallback = std::function<void(const HotkeyEdge&)>;

    virtual ~HotkeyMonitoring() = default;

    virtual HotkeyBinding binding() const = 0;
    // A different binding ends a held key with an up edge and restarts a running monitor.
    virtual void setBinding(const HotkeyBinding& binding) = 0;
    // Edges arrive on the main thread, one per physical transition, without key repeat.
    virtual void setOnEdge(EdgeCallback callback) = 0;
    // Throws an error whose description is shown when the key cannot be watched; does nothing
    // when already running.
    virtual void start() = 0;
    virtual void stop() = 0;
};

using HotkeyMonitorFactory = std::function<std::unique_ptr<HotkeyMonitoring>(const HotkeyBinding&)>;

enum class MicrophoneAuthorization { notDetermined, denied, restricted, authorized };

class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;
    virtual MicrophoneAuthorization status() const = 0;
    // Asks the user and completes once they answered; true when access was granted.
    virtual Task<bool> requestAccess() = 0;
};

// Whether every grant dictation needs (microphone, synthetic input, seeing the key) is in place,
// checked live.
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    virtual bool allGranted() const = 0;
};

struct RunningApplication {
    // The application's identifier (the window class on X11); absent when it has none.
    std::optional<QString> bundleIdentifier;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

class FrontmostApplicationSource {
public:
    virtual ~FrontmostApplicationSource() = default;
    // The application that has the keyboard focus now; absent when it cannot be told.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
};

// Plays a short named cue ("Tink", "Pop") without waiting for it; a missing sound server is no
// error.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString& name) = 0;
};

} // namespace kestrune
