#include "app/settings/HistoryView.h"

#include "app/look/Fonts.h"
#include "app/look/Palette.h"
#include "app/look/Symbols.h"
#include "app/look/Widgets.h"
#include "app/presenters/HistoryPresenter.h"
#include "core/history/TranscriptHistory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kestrune {

namespace {

QWidget* emptyState(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(Symbols::pixmap(QStringLiteral("text.quote"), 40, Palette::color(Tone::secondary, page->palette()),
                                    page->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(HistoryPresenter::emptyTitle(), page);
    title->setFont(Fonts::title3Bold());
    title->setAlignment(Qt::AlignCenter);
    auto* description = makeNote(HistoryPresenter::emptyDescription(), page);
    description->setAlignment(Qt::AlignCenter);
    description->setMaximumWidth(420);
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(description, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

} // namespace

HistoryView::HistoryView(TranscriptHistory& history, HistoryPresenter::ApplicationName applicationName,
                         QWidget* parent)
    : QWidget(parent), m_history(history), m_applicationName(std::move(applicationName)), m_pages(new QStackedLayout(this)), m_search(new QLineEdit),
      m_list(new QWidget), m_count(new QLabel)
{
    m_pages->addWidget(emptyState(this));

    auto* listPage = new QWidget(this);
    auto* column = new QVBoxLayout(listPage);
    column->setContentsMargins(16, 12, 16, 12);
    m_search->setPlaceholderText(HistoryPresenter::searchPrompt());
    m_search->setAccessibleName(HistoryPresenter::searchPrompt());
    m_search->setClearButtonEnabled(true);
    column->addWidget(m_search);
    auto* scroll = new QScrollArea(listPage);
    scroll->setWidgetResizable(true);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setSpacing(0);
    m_rows->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_list);
    column->addWidget(scroll, 1);
    auto* footer = new QHBoxLayout;
    m_count->setFont(Fonts::callout());
    setTone(m_count, Tone::secondary);
    auto* clear = new QPushButton(QStringLiteral("Clear history"), listPage);
    setTone(clear, Tone::orange);
    footer->addWidget(m_count);
    footer->addStretch(1);
    footer->addWidget(clear);
    column->addLayout(footer);
    m_pages->addWidget(listPage);

    connect(m_search, &QLineEdit::textChanged, this, &HistoryView::rebuild);
    connect(clear, &QPushButton::clicked, this, &HistoryView::clearHistory);
    connect(&m_history, &TranscriptHistory::recordsChanged, this, &HistoryView::rebuild);
    rebuild();
}

void HistoryView::clearHistory()
{
    QMessageBox confirm(QMessageBox::Warning, QStringLiteral("Clear history?"),
                        QStringLiteral("Every saved dictation is deleted from this computer. This cannot be undone."),
                        QMessageBox::Cancel, this);
    QPushButton* clear = confirm.addButton(QStringLiteral("Clear history"), QMessageBox::DestructiveRole);
    confirm.setDefaultButton(QMessageBox::Cancel);
    confirm.exec();
    if (confirm.clickedButton() == clear)
        m_history.clear();
}

void HistoryView::rebuild()
{
    const std::vector<TranscriptRecord>& records = m_history.records();
    m_pages->setCurrentIndex(records.empty() ? 0 : 1);
    m_count->setText(HistoryPresenter::countText(records.size()));
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const TranscriptRecord& record : HistoryPresenter::filtered(records, m_search->text())) {
        auto* row = new QWidget(m_list);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(4);
        auto* text = new QLabel(record.text, row);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 4 + 2);
        column->addWidget(text);
        auto* details = new QHBoxLayout;
        details->setSpacing(8);
        const HistoryPresenter::RowMetadata metadata = HistoryPresenter::metadata(record, QLocale(), m_applicationName);
        auto* info = new QLabel(metadata.text, row);
        info->setFont(Fonts::caption());
        setTone(info, Tone::secondary);
        details->addWidget(info);
        if (metadata.showsRaw) {
            auto* raw = new QLabel(QStringLiteral("· raw"), row);
            raw->setFont(Fonts::caption());
            setTone(raw, Tone::orange);
            details->addWidget(raw);
        }
        details->addStretch(1);
        auto* copy = new QPushButton(HistoryPresenter::copyTitle(m_copiedID == record.id), row);
        copy->setFlat(true);
        const TranscriptRecord copied = record;
        connect(copy, &QPushButton::clicked, this, [this, copied] {
            std::ignore = m_history.copyToClipboard(copied);
            m_copiedID = copied.id;
            rebuild();
        });
        details->addWidget(copy);
        column->addLayout(details);
        m_rows->addWidget(row);
    }
    m_rows->addStretch(1);
}

} // namespace kestrune
