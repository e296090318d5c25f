#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "clean": one cleanup request to a provider, as a dictation would make it.
Command cleanCommand();

} // namespace kestrune::cli
