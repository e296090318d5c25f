#include "app/hud/HUDProgressBar.h"

#include "app/hud/ProgressSweep.h"
#include "app/look/Palette.h"

#include <QDateTime>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {

HUDProgressBar::HUDProgressBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(4);
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void HUDProgressBar::setProgress(std::optional<double> value, const QColor& tint)
{
    m_value = value;
    m_tint = tint;
    updateTimer();
    update();
}

void HUDProgressBar::showEvent(QShowEvent*)
{
    updateTimer();
}

void HUDProgressBar::hideEvent(QHideEvent*)
{
    m_frames.stop();
}

void HUDProgressBar::updateTimer()
{
    if (!m_value && isVisible() && !ProgressSweep::motionReduced())
        m_frames.start();
    else
        m_frames.stop();
}

void HUDProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = rect();
    const double radius = track.height() / 2;
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.12f));
    painter.drawRoundedRect(track, radius, radius);
    painter.setBrush(m_tint);
    if (m_value) {
        painter.drawRoundedRect(QRectF(0, 0, track.width() * std::clamp(*m_value, 0.0, 1.0), track.height()), radius,
                                radius);
        return;
    }
    const double segment = track.width() * 0.3;
    const double phase = m_frames.isActive()
        ? (std::sin(double(QDateTime::currentMSecsSinceEpoch()) / 1000 * std::numbers::pi / 1.2) + 1) / 2
        : 0.5;
    painter.drawRoundedRect(QRectF(phase * (track.width() - segment), 0, segment, track.height()), radius, radius);
}

} // namespace kestrune
