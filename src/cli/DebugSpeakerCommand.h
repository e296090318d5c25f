#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "debug speaker": runs a speaker-embedding model file on a whole recording and dumps its input
// features and the embedding.
Subcommand debugSpeakerCommand();
// Its options, for the help of the "debug" group.
QString debugSpeakerNotes();

} // namespace kestrune::cli
