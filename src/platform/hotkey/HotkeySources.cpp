#include "platform/hotkey/HotkeySources.h"

#include "platform/hotkey/DBusHotkeySource.h"
#include "platform/hotkey/EvdevKeySource.h"
#include "platform/hotkey/XInputKeySource.h"

#include <QtGlobal>

namespace kestrune::platform {

SessionType sessionTypeFrom(const QByteArray& xdgSessionType, bool hasWaylandDisplay, bool hasX11Display)
{
    if (xdgSessionType == "wayland")
        return SessionType::wayland;
    if (xdgSessionType == "x11")
        return SessionType::x11;
    if (hasWaylandDisplay)
        return SessionType::wayland;
    if (hasX11Display)
        return SessionType::x11;
    return SessionType::unknown;
}

SessionType currentSessionType()
{
    return sessionTypeFrom(qgetenv("XDG_SESSION_TYPE"), !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                           !qEnvironmentVariableIsEmpty("DISPLAY"));
}

std::vector<KeySource> keyboardSourceOrder(SessionType session)
{
    if (session == SessionType::x11)
        return {KeySource::xinput, KeySource::evdev};
    return {KeySource::evdev, KeySource::xinput};
}

std::unique_ptr<KeyEventSource> makeKeySource(KeySource kind)
{
    switch (kind) {
    case KeySource::xinput: return std::make_unique<XInputKeySource>();
    case KeySource::evdev: return std::make_unique<EvdevKeySource>();
    case KeySource::dbus: return std::make_unique<DBusHotkeySource>();
    }
    return nullptr;
}

std::unique_ptr<HotkeyMonitor> makeHotkeyMonitor(const HotkeyBinding& binding, Clock& clock)
{
    std::vector<std::unique_ptr<KeyEventSource>> keyboards;
    for (const KeySource kind : keyboardSourceOrder(currentSessionType()))
        keyboards.push_back(makeKeySource(kind));
    std::vector<std::unique_ptr<KeyEventSource>> others;
    others.push_back(makeKeySource(KeySource::dbus));
    return std::make_unique<HotkeyMonitor>(binding, std::move(keyboards), std::move(others), clock);
}

} // namespace kestrune::platform
