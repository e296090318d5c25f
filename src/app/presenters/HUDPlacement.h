#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <optional>

namespace kestrune {

// Where the HUD panel goes: centred on the visible area of the screen under the pointer, its bottom
// edge 96 points above the bottom of that area (clear of a bottom panel or dock).
struct HUDPlacement {
    static constexpr int panelWidth = 388;
    static constexpr int defaultHeight = 96;
    static constexpr int bottomOffset = 96;

    struct Screen {
        QRect geometry;
        QRect availableGeometry;
    };

    // The first screen whose geometry contains the pointer, else `primary`; none without screens.
    static std::optional<Screen> screenFor(const QPointF& pointer, const QList<Screen>& screens,
                                           const std::optional<Screen>& primary);
    // Top-left corner of a panel of `size` (coordinates grow downwards).
    static QPoint topLeft(const QRect& availableGeometry, const QSize& size);
};

} // namespace kestrune
