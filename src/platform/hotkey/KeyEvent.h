#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kestrune::platform {

// Where a key event came from.
enum class KeySource {
    xinput, // XInput2 raw key events of the X server
    evdev,  // a keyboard device of the kernel
    dbus,   // the Press/Release/Toggle methods on the session bus
};

// "xinput", "evdev", "dbus".
QString keySourceName(KeySource source);

// One press or release as a source reports it.
struct KeyEvent {
    KeySource source;
    // The evdev key code (an X11 keycode is this plus 8); absent for an event that stands for the
    // shortcut itself, whichever key it is (the D-Bus methods).
    std::optional<std::uint16_t> keyCode;
    bool pressed = false;
    // A repeat the keyboard generates while the key is held.
    bool isAutoRepeat = false;

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

} // namespace kestrune::platform
