#pragma once

namespace kestrune::cli {

// `kestrune-cli debug …`: dumps the speech runtime's intermediate results. argv holds the
// arguments after "debug". Returns the exit status (0 success, 1 failure, 2 wrong usage).
int runDebugCommand(int argc, char** argv);

} // namespace kestrune::cli
