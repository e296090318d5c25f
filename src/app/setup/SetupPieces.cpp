#include "app/setup/SetupPieces.h"

#include "app/look/Fonts.h"
#include "app/look/Palette.h"
#include "app/look/Symbols.h"
#include "app/look/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrune {

using Gradient = SetupAssistantModel::Gradient;

std::pair<QColor, QColor> gradientColors(Gradient gradient, const QPalette& palette)
{
    switch (gradient) {
    case Gradient::indigoBlue:
        return {QColor(0x58, 0x56, 0xd6), QColor(0x0a, 0x84, 0xff)};
    case Gradient::greenMint:
        return {QColor(0x28, 0xa7, 0x45), QColor(0x00, 0xb8, 0xa9)};
    case Gradient::purpleBlue:
        return {QColor(0xaf, 0x52, 0xde), QColor(0x0a, 0x84, 0xff)};
    case Gradient::orangeYellow:
        return {QColor(0xff, 0x95, 0x00), QColor(0xf5, 0xc4, 0x00)};
    case Gradient::plain:
        break;
    }
    const QColor accent = palette.color(QPalette::Highlight);
    return {accent, accent.darker(125)};
}

ModelMark::ModelMark(const QString& symbol, Gradient colors, int size, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_colors(colors), m_size(size)
{
    setFixedSize(size, size);
}

void ModelMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto [first, second] = gradientColors(m_colors, palette());
    QLinearGradient fill(0, 0, m_size, m_size);
    fill.setColorAt(0, first);
    fill.setColorAt(1, second);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const double radius = m_size * 0.28;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    const int symbolSize = qRound(m_size * 0.5);
    const QPixmap symbol = Symbols::pixmap(m_symbol, symbolSize, Qt::white, devicePixelRatioF());
    painter.drawPixmap((m_size - symbolSize) / 2, (m_size - symbolSize) / 2, symbol);
}

QWidget* makeSetupHeading(const SetupAssistantModel::Heading& heading, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    row->addWidget(new ModelMark(heading.symbol, heading.colors, 62, widget), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* title = new QLabel(heading.title, widget);
    title->setFont(Fonts::largeTitle());
    title->setWordWrap(true);
    title->setAccessibleName(heading.title);
    column->addWidget(title);
    column->addWidget(makeNote(heading.detail, widget));
    row->addLayout(column, 1);
    return widget;
}

ChoiceCard::ChoiceCard(Gradient colors, double radius, QWidget* parent)
    : QAbstractButton(parent), m_colors(colors), m_radius(radius), m_face(new QWidget(this))
{
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_face);
    m_face->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ChoiceCard::sizeHint() const
{
    return layout()->sizeHint();
}

QSize ChoiceCard::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void ChoiceCard::setSelected(bool selected)
{
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    refreshMark();
    update();
}

QLabel* ChoiceCard::makeSelectionMark(int size)
{
    m_markSize = size;
    m_mark = new QLabel(m_face);
    refreshMark();
    return m_mark;
}

void ChoiceCard::refreshMark()
{
    if (!m_mark)
        return;
    const QColor first = gradientColors(m_colors, palette()).first;
    m_mark->setPixmap(m_selected ? Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), m_markSize, first,
                                                   devicePixelRatioF())
                                 : Symbols::pixmap(QStringLiteral("circle"), m_markSize,
                                                   Palette::withOpacity(Palette::color(Tone::secondary, palette()), 0.5),
                                                   devicePixelRatioF()));
}

void ChoiceCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto [first, second] = gradientColors(m_colors, palette());
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    QLinearGradient fill(area.topLeft(), area.bottomRight());
    if (m_selected) {
        fill.setColorAt(0, Palette::withOpacity(first, 0.12));
        fill.setColorAt(1, Palette::withOpacity(second, 0.045));
    } else {
        const QColor text = palette().color(QPalette::WindowText);
        fill.setColorAt(0, Palette::withOpacity(text, 0.035));
        fill.setColorAt(1, Palette::withOpacity(text, 0.02));
    }
    painter.setBrush(fill);
    painter.setPen(m_selected ? QPen(Palette::withOpacity(first, 0.85), 2)
                              : QPen(Palette::withOpacity(Palette::color(Tone::secondary, palette()), 0.3), 1));
    painter.drawRoundedRect(area, m_radius, m_radius);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRoundedRect(area.adjusted(3, 3, -3, -3), m_radius - 3, m_radius - 3);
    }
}

ChoiceCard* makePlanCard(const SetupTexts::Plan& plan, QWidget* parent)
{
    auto* card = new ChoiceCard(plan.colors, 18, parent);
    card->setAccessibleName(plan.title);
    card->setMinimumHeight(200);
    auto* column = new QVBoxLayout(card->face());
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->addWidget(new ModelMark(plan.symbol, plan.colors, 52, card->face()), 0, Qt::AlignTop);
    top->addStretch(1);
    top->addWidget(card->makeSelectionMark(24), 0, Qt::AlignTop);
    column->addLayout(top);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* eyebrow = new QLabel(plan.eyebrow, card->face());
    eyebrow->setFont(Fonts::caption2Bold());
    QPalette eyebrowPalette = eyebrow->palette();
    eyebrowPalette.setColor(QPalette::WindowText, gradientColors(plan.colors, card->palette()).first);
    eyebrow->setPalette(eyebrowPalette);
    auto* title = new QLabel(plan.title, card->face());
    title->setFont(Fonts::title3Bold());
    auto* price = new QLabel(plan.price, card->face());
    price->setFont(Fonts::title2Bold());
    titles->addWidget(eyebrow);
    titles->addWidget(title);
    titles->addWidget(price);
    column->addLayout(titles);
    for (const QString& feature : plan.features) {
        auto* label = new SymbolLabel(QStringLiteral("checkmark"), feature, Tone::secondary, card->face());
        label->setFont(Fonts::caption());
        column->addWidget(label);
    }
    for (const QString& caveat : plan.caveats) {
        auto* label = new SymbolLabel(QStringLiteral("minus.circle"), caveat, Tone::orange, card->face());
        label->setFont(Fonts::caption());
        column->addWidget(label);
    }
    column->addStretch(1);
    return card;
}

ChoiceCard* makeModelChoiceCard(const ModelCardTexts& texts, QWidget* parent)
{
    auto* card = new ChoiceCard(texts.colors, 14, parent);
    card->setAccessibleName(texts.name);
    auto* outer = new QVBoxLayout(card->face());
    outer->setContentsMargins(15, 15, 15, 15);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(new ModelMark(texts.symbol, texts.colors, 48, card->face()));
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* brandRow = new QHBoxLayout;
    brandRow->setSpacing(8);
    const QColor first = gradientColors(texts.colors, card->palette()).first;
    auto* brand = new QLabel(texts.brand, card->face());
    brand->setFont(Fonts::caption2Bold());
    brandRow->addWidget(brand);
    if (!texts.badge.isEmpty()) {
        auto* badge = new QLabel(texts.badge, card->face());
        badge->setFont(Fonts::caption2Bold());
        // A style sheet sets the text colour too: the palette's would be ignored.
        badge->setStyleSheet(
            QStringLiteral("padding: 3px 7px; border-radius: 8px; color: %1; background: rgba(%2,%3,%4,33);")
                .arg(first.name())
                .arg(first.red())
                .arg(first.green())
                .arg(first.blue()));
        brandRow->addWidget(badge);
    }
    QPalette brandPalette = brand->palette();
    brandPalette.setColor(QPalette::WindowText, first);
    brand->setPalette(brandPalette);
    brandRow->addStretch(1);
    column->addLayout(brandRow);
    auto* name = new QLabel(texts.name, card->face());
    name->setFont(Fonts::headline());
    column->addWidget(name);
    auto* detail = new QLabel(texts.detail, card->face());
    detail->setFont(Fonts::caption());
    detail->setWordWrap(true);
    setTone(detail, Tone::secondary);
    column->addWidget(detail);
    row->addLayout(column, 1);
    row->addWidget(card->makeSelectionMark(20));
    outer->addLayout(row);
    return card;
}

} // namespace kestrune
