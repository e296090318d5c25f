#pragma once

#include "core/async/Clock.h"
#include "platform/hotkey/HotkeyMonitor.h"
#include "platform/hotkey/KeyEventSource.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace kestrune::platform {

enum class SessionType { x11, wayland, unknown };

// From XDG_SESSION_TYPE, or else from which displays the environment names.
SessionType sessionTypeFrom(const QByteArray& xdgSessionType, bool hasWaylandDisplay, bool hasX11Display);
SessionType currentSessionType();

// The keyboard sources to try, best first. Under Wayland the X server (XWayland) sees only keys
// typed into X clients, so the kernel's devices come first there.
std::vector<KeySource> keyboardSourceOrder(SessionType session);

std::unique_ptr<KeyEventSource> makeKeySource(KeySource kind);

// The monitor of the desktop program: the keyboard sources for this session and the D-Bus methods.
std::unique_ptr<HotkeyMonitor> makeHotkeyMonitor(const HotkeyBinding& binding, Clock& clock = systemClock());

} // namespace kestrune::platform
