#include "app/hud/WaveformRibbon.h"

#include "app/look/Palette.h"
#include "app/presenters/WaveformGeometry.h"

#include <QPainter>

namespace kestrune {

namespace {

constexpr double barWidth = 2;
constexpr double barGap = 2;

} // namespace

WaveformRibbon::WaveformRibbon(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void WaveformRibbon::setLevels(const QList<float>& levels, bool isLive, const QColor& tint)
{
    if (levels == m_levels && isLive == m_isLive && tint == m_tint)
        return;
    m_levels = levels;
    m_isLive = isLive;
    m_tint = tint;
    update();
}

void WaveformRibbon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const WaveformGeometry geometry =
        WaveformGeometry::layout(m_levels, width(), height(), barWidth, barGap, m_isLive);
    if (geometry.emptyLine) {
        painter.fillRect(*geometry.emptyLine, Palette::withOpacity(m_tint, 0.35));
        return;
    }
    for (const WaveformGeometry::Bar& bar : geometry.bars) {
        painter.setBrush(Palette::withOpacity(Palette::bone(), bar.opacity));
        painter.drawRoundedRect(bar.rect, barWidth / 2, barWidth / 2);
    }
}

} // namespace kestrune
