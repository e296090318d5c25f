#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "replay SCRIPT.json": one scripted session through the real dictation coordinator on virtual time,
// printed as JSON lines (see the README for the script format).
Command replayCommand();

} // namespace kestrune::cli
