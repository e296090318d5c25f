#pragma once

#include "core/contracts/TranscriptRecord.h"

#include <QLocale>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kestrune {

// The History tab: which records are listed, and the texts of a row and of the footer.
struct HistoryPresenter {
    struct RowMetadata {
        // Date, duration and application, joined with " · ".
        QString text;
        // The record was inserted without cleanup: " · raw" follows in orange.
        bool showsRaw;
    };

    static QString emptyTitle();
    static QString emptyDescription();
    static QString searchPrompt();

    // Records with text, in stored order, whose text contains `query` ignoring case (all when the
    // query is empty).
    static std::vector<TranscriptRecord> filtered(const std::vector<TranscriptRecord>& records,
                                                  const QString& query);
    // An application's name from its identifier; absent when unknown.
    using ApplicationName = std::function<std::optional<QString>(const QString&)>;

    // The application is shown by its name, or by its identifier when it has no known name.
    static RowMetadata metadata(const TranscriptRecord& record, const QLocale& locale = QLocale(),
                                const ApplicationName& applicationName = {});
    // "4 saved on this computer" (every record, with or without text).
    static QString countText(std::size_t count);
    static QString copyTitle(bool justCopied);
};

} // namespace kestrune
