#pragma once

#include "cli/Arguments.h"

#include <functional>

namespace kestrune::cli {

// What every 'debug MODEL' command needs: --model-file and --audio, and no positional argument.
// Throws a usage CommandError otherwise.
void requireModelAndAudio(const Arguments& arguments);

// Runs `dump` and returns 0; a failure other than a CommandError becomes a failure with its reason.
int runDump(const std::function<void()>& dump);

} // namespace kestrune::cli
