#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "hotkey watch": prints the key presses and releases the program would see, with their source.
// "hotkey down|up|toggle": presses, releases or taps the shortcut of the running program through
// its D-Bus methods (for compositor key bindings).
Command hotkeyCommand();

} // namespace kestrune::cli
