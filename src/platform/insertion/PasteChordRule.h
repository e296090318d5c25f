#pragma once

#include "platform/insertion/PasteKeySender.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrune::platform {

// Window classes of common terminal emulators.
const QStringList& builtInTerminalClasses();

// Ctrl+Shift+V for a terminal (a built-in class or one of `extraTerminalClasses`, compared without
// regard to case), Ctrl+V for everything else, an unknown window included.
PasteChord pasteChordFor(const std::optional<QString>& windowClass, const QStringList& extraTerminalClasses);

} // namespace kestrune::platform
