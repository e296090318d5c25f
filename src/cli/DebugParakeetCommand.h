#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "debug parakeet": runs a Parakeet model file over a recording in one pass and dumps each stage.
Subcommand debugParakeetCommand();
// Its options, for the help of the "debug" group.
QString debugParakeetNotes();

} // namespace kestrune::cli
