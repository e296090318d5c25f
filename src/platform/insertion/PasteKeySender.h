#pragma once

namespace kestrune::platform {

// The paste shortcut: Ctrl+V, or Ctrl+Shift+V for terminal emulators (where Ctrl+V is a key of
// its own for the program inside).
enum class PasteChord { controlV, controlShiftV };

// Sends the paste shortcut to the focused application as if it were typed.
class PasteKeySender {
public:
    virtual ~PasteKeySender() = default;

    // Whether synthetic key presses can be sent at all.
    virtual bool isAvailable() const = 0;
    // True when every key event was handed to the system.
    virtual bool sendPaste(PasteChord chord) = 0;
};

} // namespace kestrune::platform
