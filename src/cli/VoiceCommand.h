#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "voice enroll" and "voice filter": the voice filter without the desktop program.
Command voiceCommands();

} // namespace kestrune::cli
