#pragma once

#include <QStringList>

namespace kestrune::cli {

// Runs the command named by `arguments` (without the program name) and returns the exit status:
// 0 success, 1 failure (the error's description on stderr), 2 wrong usage.
int runCommandLine(const QStringList& arguments);

} // namespace kestrune::cli
