#include "app/presenters/HistoryPresenter.h"

#include "app/presenters/DateText.h"

namespace kestrune {

QString HistoryPresenter::emptyTitle()
{
    return QStringLiteral("No dictations yet");
}

QString HistoryPresenter::emptyDescription()
{
    return QStringLiteral("Hold your hotkey and speak. Everything you dictate is saved here, so a paste that "
                          "doesn't land is never lost.");
}

QString HistoryPresenter::searchPrompt()
{
    return QStringLiteral("Search dictations");
}

std::vector<TranscriptRecord> HistoryPresenter::filtered(const std::vector<TranscriptRecord>& records,
                                                         const QString& query)
{
    std::vector<TranscriptRecord> shown;
    for (const TranscriptRecord& record : records) {
        if (record.text.isEmpty())
            continue;
        if (query.isEmpty() || record.text.contains(query, Qt::CaseInsensitive))
            shown.push_back(record);
    }
    return shown;
}

HistoryPresenter::RowMetadata HistoryPresenter::metadata(const TranscriptRecord& record, const QLocale& locale,
                                                         const ApplicationName& applicationName)
{
    QString text = abbreviatedDateTime(record.date, locale) + QStringLiteral(" · ")
        + QString::number(record.durationSeconds, 'f', 1) + QLatin1Char('s');
    if (record.targetApp) {
        const std::optional<QString> name = applicationName ? applicationName(*record.targetApp) : std::nullopt;
        text += QStringLiteral(" · ") + name.value_or(*record.targetApp);
    }
    return {text, record.outcome == DictationOutcome::insertedWithoutCleanup};
}

QString HistoryPresenter::countText(std::size_t count)
{
    return QString::number(count) + QStringLiteral(" saved on this computer");
}

QString HistoryPresenter::copyTitle(bool justCopied)
{
    return justCopied ? QStringLiteral("Copied") : QStringLiteral("Copy");
}

} // namespace kestrune
