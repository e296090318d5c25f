#pragma once

#include "cli/CommandGroup.h"

namespace kestrune::cli {

// "text": the transcript refinement steps, one at a time, on a given text or standard input.
CommandGroup textCommandGroup();

} // namespace kestrune::cli
