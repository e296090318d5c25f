#pragma once

#include "app/presenters/HistoryPresenter.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace kestrune {

class TranscriptHistory;

// The History tab: every saved dictation, searchable, each with its details and a Copy button,
// the count and "Clear history". Follows the history live.
class HistoryView : public QWidget {
    Q_OBJECT

public:
    HistoryView(TranscriptHistory& history, HistoryPresenter::ApplicationName applicationName,
                QWidget* parent = nullptr);

private:
    void rebuild();
    void clearHistory();

    TranscriptHistory& m_history;
    HistoryPresenter::ApplicationName m_applicationName;
    std::optional<QUuid> m_copiedID;
    QStackedLayout* m_pages;
    QLineEdit* m_search;
    QWidget* m_list;
    QVBoxLayout* m_rows;
    QLabel* m_count;
};

} // namespace kestrune
