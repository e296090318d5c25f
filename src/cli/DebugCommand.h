#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "debug": dumps the speech runtime's intermediate results for checking against a reference.
Command debugCommands();

} // namespace kestrune::cli
