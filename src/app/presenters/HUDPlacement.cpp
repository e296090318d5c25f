#include "app/presenters/HUDPlacement.h"

namespace kestrune {

std::optional<HUDPlacement::Screen> HUDPlacement::screenFor(const QPointF& pointer,
                                                            const QList<Screen>& screens,
                                                            const std::optional<Screen>& primary)
{
    for (const Screen& screen : screens) {
        if (QRectF(screen.geometry).contains(pointer))
            return screen;
    }
    return primary;
}

QPoint HUDPlacement::topLeft(const QRect& availableGeometry, const QSize& size)
{
    const double centreX = availableGeometry.x() + availableGeometry.width() / 2.0;
    const int bottom = availableGeometry.y() + availableGeometry.height();
    return QPoint(int(centreX - size.width() / 2.0), bottom - bottomOffset - size.height());
}

} // namespace kestrune
