#pragma once

#include "app/shell/DesktopServices.h"

namespace kestrune {

// The program's desktop services from the Linux desktop layer: the settings file, the Secret
// Service, the sound server's microphone and cues, the hotkey sources of this session, the
// clipboard paste, the X server's active window, the session's grants and the speech engines the
// build offers. Needs a QApplication.
DesktopServices linuxDesktopServices();

} // namespace kestrune
