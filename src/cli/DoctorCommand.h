#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "doctor": each grant dictation needs, what provides it here or why it is missing and the fix.
Command doctorCommand();

} // namespace kestrune::cli
