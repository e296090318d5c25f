#include "app/hud/HUDErrorView.h"

#include "app/hud/HUDSurface.h"
#include "app/look/Fonts.h"
#include "app/look/Palette.h"
#include "app/look/TextFitting.h"

#include <QFontMetrics>
#include <QPainter>

namespace kestrune {

namespace {

constexpr int horizontalPadding = 12;
constexpr int verticalPadding = 7;
constexpr int maximumLines = 2;
constexpr int textWidth = HUDErrorView::maximumWidth - 2 * horizontalPadding;

} // namespace

HUDErrorView::HUDErrorView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(Fonts::system(11));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    HUDSurface::addShadow(this, 0.35, 12, 4);
}

void HUDErrorView::setMessage(const QString& message, const QColor& tint, Qt::TextElideMode truncation)
{
    m_message = message;
    m_tint = tint;
    m_truncation = truncation;
    setAccessibleName(message);
    setFixedSize(sizeHint());
    update();
}

QString HUDErrorView::fittedText() const
{
    return fitToLines(m_message, font(), textWidth, maximumLines, m_truncation);
}

QSize HUDErrorView::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QRect text = metrics.boundingRect(QRect(0, 0, textWidth, 1000), Qt::AlignHCenter | Qt::TextWordWrap,
                                            fittedText());
    return {std::min(text.width() + 2 * horizontalPadding + 1, maximumWidth), text.height() + 2 * verticalPadding};
}

void HUDErrorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    HUDSurface::paint(painter, rect(), HUDSurface::cardRadius, Palette::withOpacity(m_tint, 0.35));
    painter.setPen(Palette::withOpacity(Palette::bone(), 0.9));
    painter.setFont(font());
    painter.drawText(rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding),
                     Qt::AlignCenter | Qt::TextWordWrap, fittedText());
}

} // namespace kestrune
