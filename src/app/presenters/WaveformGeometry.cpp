#include "app/presenters/WaveformGeometry.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

WaveformGeometry WaveformGeometry::layout(const QList<float>& levels, double width, double height,
                                          double barWidth, double barGap, bool isLive)
{
    WaveformGeometry geometry;
    if (levels.isEmpty()) {
        geometry.emptyLine = QRectF(0, height / 2 - 0.5, width, 1);
        return geometry;
    }
    const double step = barWidth + barGap;
    const qsizetype slotCount = std::max<qsizetype>(1, qsizetype(std::floor(width / step)));
    const qsizetype visible = std::min(levels.size(), slotCount);
    const qsizetype first = levels.size() - visible;
    const double x0 = width - step * double(visible);
    geometry.bars.reserve(std::size_t(visible));
    for (qsizetype i = 0; i < visible; ++i) {
        const double x = x0 + step * double(i);
        if (x < -step)
            continue;
        const double level = std::clamp(double(levels[first + i]), 0.0, 1.0);
        const double half = std::max(height / 2 * std::pow(level, 0.7), 0.75);
        double opacity = 0.3;
        if (isLive)
            opacity = visible > 1 ? 0.28 + 0.72 * double(i) / double(visible - 1) : 0.28;
        geometry.bars.push_back({QRectF(x, height / 2 - half, barWidth, 2 * half), opacity});
    }
    return geometry;
}

} // namespace kestrune
