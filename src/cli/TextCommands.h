#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "text": the transcript refinement steps, one at a time, on a given text or standard input.
Command textCommands();

} // namespace kestrune::cli
