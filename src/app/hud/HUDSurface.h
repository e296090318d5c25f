#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

namespace kestrune {

// The HUD's dark translucent surface: `ink` at 88 % in a rounded rectangle with a 1-point inner
// border, and the soft shadow under it.
struct HUDSurface {
    static void paint(QPainter& painter, const QRectF& rect, double radius, const QColor& border);
    static void addShadow(QWidget* widget, double opacity, double blurRadius, double offsetY);
};

} // namespace kestrune
