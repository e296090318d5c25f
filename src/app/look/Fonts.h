#pragma once

#include <QFont>

namespace kestrune {

// The type ramp of the windows (relative to the desktop's font) and the HUD's two fonts, sized in
// device-independent pixels.
struct Fonts {
    static QFont hudLabel();
    static QFont hudTimer();
    // `size` in device-independent pixels.
    static QFont system(double size, QFont::Weight weight = QFont::Normal);

    static QFont callout();
    static QFont caption();
    static QFont caption2Bold();
    static QFont headline();
    static QFont title3Bold();
    static QFont title2Bold();
    static QFont largeTitle();
};

} // namespace kestrune
