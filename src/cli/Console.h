#pragma once

#include <QByteArray>
#include <QString>

namespace kestrune::cli {

// Results go to stdout exactly as given (UTF-8); messages go to stderr.
void writeOut(const QString& text);
void writeError(const QString& text);

// All of standard input, decoded as UTF-8. Throws a command failure when it is not valid UTF-8, so
// that no byte of the user's text is silently replaced.
QString readStandardInput();

} // namespace kestrune::cli
