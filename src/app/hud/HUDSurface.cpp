#include "app/hud/HUDSurface.h"

#include "app/look/Palette.h"

#include <QBitmap>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QWidget>

namespace kestrune {

void HUDSurface::paint(QPainter& painter, const QRectF& rect, double radius, const QColor& border)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::withOpacity(Palette::ink(), 0.88));
    painter.drawRoundedRect(rect, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, 1));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.restore();
}

void HUDSurface::addShadow(QWidget* widget, double opacity, double blurRadius, double offsetY)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, float(opacity)));
    shadow->setBlurRadius(blurRadius * 2);
    shadow->setOffset(0, offsetY);
    widget->setGraphicsEffect(shadow);
}

QRegion HUDSurface::roundedRegion(const QRect& rect, double radius)
{
    QBitmap shape(rect.size());
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRectF(QPointF(0, 0), rect.size()), radius, radius);
    painter.end();
    return QRegion(shape).translated(rect.topLeft());
}

} // namespace kestrune
