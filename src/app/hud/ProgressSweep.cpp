#include "app/hud/ProgressSweep.h"

#include "app/look/Palette.h"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace kestrune {

namespace {

constexpr double period = 1.4;
constexpr double highlightShare = 0.35;
std::optional<double> frozenAt;

} // namespace

ProgressSweep::ProgressSweep(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(2);
    m_frames.setInterval(16);
    m_frames.setTimerType(Qt::PreciseTimer);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ProgressSweep::setTint(const QColor& tint)
{
    m_tint = tint;
    update();
}

bool ProgressSweep::motionReduced()
{
    return qEnvironmentVariable("KESTRUNE_REDUCE_MOTION") == QLatin1String("1");
}

void ProgressSweep::freezeAt(std::optional<double> seconds)
{
    frozenAt = seconds;
}

void ProgressSweep::showEvent(QShowEvent*)
{
    if (!motionReduced() && !frozenAt)
        m_frames.start();
}

void ProgressSweep::hideEvent(QHideEvent*)
{
    m_frames.stop();
}

void ProgressSweep::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double h = 1.5;
    const double w = width();
    const double y = (height() - h) / 2;
    if (motionReduced()) {
        painter.setBrush(Palette::withOpacity(m_tint, 0.5));
        painter.drawRoundedRect(QRectF(0, y, w, h), h / 2, h / 2);
        return;
    }
    const double now = frozenAt ? *frozenAt : double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    const double t = std::fmod(now, period);
    const double highlight = highlightShare * w;
    const double x = t / period * (w + 2 * highlight) - highlight;
    QLinearGradient gradient(x, 0, x + highlight, 0);
    gradient.setColorAt(0, Palette::withOpacity(m_tint, 0));
    gradient.setColorAt(0.5, m_tint);
    gradient.setColorAt(1, Palette::withOpacity(m_tint, 0));
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(x, y, highlight, h), h / 2, h / 2);
}

} // namespace kestrune
