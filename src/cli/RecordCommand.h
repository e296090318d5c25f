#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "record --seconds N OUT.wav": records the default microphone as the dictation does (16 kHz mono)
// into a WAV file, showing the level on a terminal.
Command recordCommand();

} // namespace kestrune::cli
