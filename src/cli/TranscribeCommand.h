#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "transcribe": one recording through a speech engine, as a dictation would send it.
Command transcribeCommand();

} // namespace kestrune::cli
