#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kestrune {

// The program's symbols, named by logical ids ("waveform.circle.fill", "checkmark.circle.fill"),
// drawn from our own monochrome SVG files in any colour. An unknown name draws nothing.
struct Symbols {
    static bool exists(const QString& name);
    // A square pixmap `size` device-independent pixels wide, sharp at `devicePixelRatio`.
    static QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1);
    static QIcon icon(const QString& name, const QColor& color);
    // The program's own icon.
    static QIcon applicationIcon();
};

} // namespace kestrune
