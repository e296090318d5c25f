#pragma once

#include <QList>
#include <QRectF>

#include <optional>
#include <vector>

namespace kestrune {

// What the waveform ribbon draws in a W × H box: the newest levels as bars from the right edge, or
// one thin line when there are no levels.
struct WaveformGeometry {
    struct Bar {
        QRectF rect;
        double opacity;
    };
    // Set when there are no levels: the 1-point line across the middle (tint at 35 %).
    std::optional<QRectF> emptyLine;
    std::vector<Bar> bars;

    static WaveformGeometry layout(const QList<float>& levels, double width, double height,
                                   double barWidth, double barGap, bool isLive);
};

} // namespace kestrune
