#include "app/look/Widgets.h"

#include "app/look/Fonts.h"
#include "app/look/Palette.h"
#include "app/look/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

void setTone(QWidget* widget, Tone tone)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Palette::color(tone, widget->parentWidget() ? widget->parentWidget()->palette()
                                                                                       : widget->palette()));
    widget->setPalette(palette);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QLabel* makeNote(const QString& text, QWidget* parent, Tone tone)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(Fonts::callout());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setTone(label, tone);
    return label;
}

SymbolLabel::SymbolLabel(const QString& symbol, const QString& text, Tone tone, QWidget* parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    m_text->setWordWrap(true);
    set(symbol, text, tone);
}

void SymbolLabel::set(const QString& symbol, const QString& text, Tone tone)
{
    m_symbol = symbol;
    m_tone = tone;
    m_text->setText(text);
    setTone(m_text, tone);
    setAccessibleName(text);
    refreshIcon();
}

void SymbolLabel::setMaximumLines(int lines)
{
    m_text->setMaximumHeight(m_text->fontMetrics().lineSpacing() * lines + 2);
}

void SymbolLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        m_text->setFont(font());
        refreshIcon();
    }
    QWidget::changeEvent(event);
}

void SymbolLabel::refreshIcon()
{
    const int size = QFontMetrics(font()).height();
    m_icon->setPixmap(Symbols::pixmap(m_symbol, size, Palette::color(m_tone, palette()), devicePixelRatioF()));
    m_icon->setVisible(!m_symbol.isEmpty());
}

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent), m_card(new QFrame(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        QFont font = Fonts::callout();
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        setTone(title, Tone::secondary);
        title->setContentsMargins(4, 0, 0, 0);
        column->addWidget(title);
    }
    m_card->setObjectName(QStringLiteral("formCard"));
    m_card->setFrameShape(QFrame::StyledPanel);
    m_card->setStyleSheet(QStringLiteral("#formCard { border: 1px solid palette(mid); border-radius: 8px; "
                                         "background: palette(base); }"));
    m_rows = new QVBoxLayout(m_card);
    m_rows->setContentsMargins(12, 8, 12, 8);
    m_rows->setSpacing(8);
    column->addWidget(m_card);
}

void FormSection::addSeparatorIfNeeded()
{
    if (m_rows->count() == 0)
        return;
    auto* line = new QFrame(m_card);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(midlight);"));
    m_rows->addWidget(line);
}

void FormSection::addRow(QWidget* widget)
{
    addSeparatorIfNeeded();
    widget->setParent(m_card);
    m_rows->addWidget(widget);
}

QWidget* FormSection::addRow(const QString& label, QWidget* field)
{
    auto* row = new QWidget(m_card);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, row);
    text->setBuddy(field);
    layout->addWidget(text);
    layout->addStretch(1);
    field->setParent(row);
    layout->addWidget(field);
    addRow(row);
    return row;
}

void FormSection::addLayoutRow(QLayout* layout)
{
    auto* row = new QWidget(m_card);
    layout->setContentsMargins(0, 0, 0, 0);
    row->setLayout(layout);
    addRow(row);
}

QLabel* FormSection::setFooter(const QString& text)
{
    if (!m_footer) {
        m_footer = makeNote(text, this);
        m_footer->setContentsMargins(4, 0, 4, 0);
        static_cast<QVBoxLayout*>(layout())->addWidget(m_footer);
    }
    m_footer->setText(text);
    return m_footer;
}

FormPage::FormPage(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(20, 16, 20, 20);
    m_column->setSpacing(18);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

FormSection* FormPage::addSection(const QString& header)
{
    auto* section = new FormSection(header, this);
    m_column->addWidget(section);
    return section;
}

void FormPage::addWidget(QWidget* widget)
{
    m_column->addWidget(widget);
}

void FormPage::finish()
{
    m_column->addStretch(1);
}

void rebuildArea(QWidget* area, const std::function<void(QVBoxLayout*)>& build)
{
    auto* layout = qobject_cast<QVBoxLayout*>(area->layout());
    if (!layout) {
        layout = new QVBoxLayout(area);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(18);
    }
    // The control that asked for the rebuild may be among the children: they go once its event is over.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    build(layout);
}

} // namespace kestrune
