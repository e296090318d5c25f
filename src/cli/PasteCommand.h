#pragma once

#include "cli/Command.h"

namespace kestrune::cli {

// "paste [TEXT]": one insertion into the focused application, as after a dictation.
Command pasteCommand();

// Whether the command needs a GUI application (the clipboard), made before it runs.
bool needsGuiApplication(const QStringList& arguments);

} // namespace kestrune::cli
