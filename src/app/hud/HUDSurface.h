#pragma once

#include <QColor>
#include <QRectF>
#include <QRegion>

class QPainter;
class QWidget;

namespace kestrune {

// The HUD's dark translucent surface: `ink` at 88 % in a rounded rectangle with a 1-point inner
// border, and the soft shadow under it.
struct HUDSurface {
    static constexpr double stripRadius = 14;
    static constexpr double cardRadius = 9;

    static void paint(QPainter& painter, const QRectF& rect, double radius, const QColor& border);
    static void addShadow(QWidget* widget, double opacity, double blurRadius, double offsetY);
    // The pixels of the rounded rectangle, for a window that cannot be translucent.
    static QRegion roundedRegion(const QRect& rect, double radius);
};

} // namespace kestrune
