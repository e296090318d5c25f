#pragma once

#include "core/contracts/TranscriptRecord.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// Puts plain text on the desktop clipboard, replacing what was there.
class PlainTextClipboard {
public:
    virtual ~PlainTextClipboard() = default;
    // Returns whether the clipboard took the text.
    virtual bool replaceWithPlainText(const QString& text) = 0;
};

// Every recorded dictation, newest first, kept in memory and mirrored after every change to
// `history.json`: a pretty-printed JSON array with sorted keys and ISO 8601 dates, replaced
// atomically. File errors are silent by design: an unreadable file is an empty history (and is
// overwritten by the next save); a failed write keeps the earlier file. Main thread only.
class TranscriptHistory : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<kestrune::TranscriptRecord> records READ records NOTIFY recordsChanged)

public:
    // `directory` absent: `$XDG_DATA_HOME/Kestrune` (created 0700 when missing). Records are loaded
    // as stored: no re-sorting, no trimming to `limit`.
    TranscriptHistory(int limit, std::optional<QString> directory = std::nullopt,
                      std::shared_ptr<PlainTextClipboard> clipboard = nullptr,
                      QObject* parent = nullptr);

    const std::vector<TranscriptRecord>& records() const { return m_records; }
    int limit() const { return m_limit; }
    const QString& fileURL() const { return m_fileURL; }
    std::optional<TranscriptRecord> mostRecent() const;

    // Inserts at the front, drops the oldest beyond `limit`, saves.
    void add(const TranscriptRecord& record);
    // Empties the list and saves an empty array.
    void clear();
    // Puts the record's text on the clipboard; false when there is no clipboard or it refused.
    bool copyToClipboard(const TranscriptRecord& record) const;

signals:
    void recordsChanged();

private:
    void setRecords(std::vector<TranscriptRecord> records);
    void save() const;

    int m_limit;
    QString m_fileURL;
    std::shared_ptr<PlainTextClipboard> m_clipboard;
    std::vector<TranscriptRecord> m_records;
};

} // namespace kestrune
