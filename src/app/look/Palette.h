#pragma once

#include "app/presenters/Tone.h"

#include <QColor>
#include <QPalette>

namespace kestrune {

// The HUD's own colours (the same on light and dark desktops) and the few named colours the
// windows use on top of the desktop's palette.
struct Palette {
    static QColor ink() { return QColor::fromRgbF(0.078f, 0.086f, 0.102f); }
    static QColor bone() { return QColor::fromRgbF(0.949f, 0.937f, 0.914f); }
    static QColor slate() { return QColor::fromRgbF(0.478f, 0.506f, 0.58f); }
    static QColor signal() { return QColor::fromRgbF(0.435f, 0.827f, 0.78f); }
    static QColor ember() { return QColor::fromRgbF(0.91f, 0.537f, 0.42f); }
    static QColor veil() { return QColor::fromRgbF(1, 1, 1, 0.09f); }

    static QColor withOpacity(QColor color, double opacity);
    static bool isDark(const QPalette& palette);
    // A presenter's tone on `palette` (the HUD tones ignore it).
    static QColor color(Tone tone, const QPalette& palette);
};

} // namespace kestrune
