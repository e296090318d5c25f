#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "models": the model files on this computer — which are there, where, and fetching one.
Command modelsCommands();

} // namespace kestrune::cli
