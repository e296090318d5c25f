#include "core/history/TranscriptHistory.h"

#include "core/history/PrivateFiles.h"
#include "core/log/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace kestrune {

namespace {

// The records of the file; absent when it exists but cannot be read or parsed.
std::optional<std::vector<TranscriptRecord>> readRecords(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::vector<TranscriptRecord>{};
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray())
        return std::nullopt;
    std::vector<TranscriptRecord> records;
    for (const QJsonValue& value : document.array()) {
        auto record = TranscriptRecord::fromJson(value);
        // One bad record makes the whole file unreadable.
        if (!record)
            return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

} // namespace

TranscriptHistory::TranscriptHistory(int limit, std::optional<QString> directory,
                                     std::shared_ptr<PlainTextClipboard> clipboard, QObject* parent)
    : QObject(parent),
      m_limit(limit),
      m_clipboard(std::move(clipboard))
{
    const QString folder = directory.value_or(applicationDataDirectory());
    makePrivateDirectory(folder);
    m_fileURL = QDir(folder).filePath(QStringLiteral("history.json"));
    std::optional<std::vector<TranscriptRecord>> records = readRecords(m_fileURL);
    m_fileUnreadable = !records;
    m_records = std::move(records).value_or(std::vector<TranscriptRecord>{});
}

std::optional<TranscriptRecord> TranscriptHistory::mostRecent() const
{
    if (m_records.empty())
        return std::nullopt;
    return m_records.front();
}

bool TranscriptHistory::add(const TranscriptRecord& record)
{
    std::vector<TranscriptRecord> records;
    records.reserve(m_records.size() + 1);
    records.push_back(record);
    records.insert(records.end(), m_records.begin(), m_records.end());
    if (records.size() > size_t(std::max(m_limit, 0)))
        records.resize(size_t(std::max(m_limit, 0)));
    setRecords(std::move(records));
    return save();
}

void TranscriptHistory::clear()
{
    setRecords({});
    save();
}

bool TranscriptHistory::copyToClipboard(const TranscriptRecord& record) const
{
    return m_clipboard && m_clipboard->replaceWithPlainText(record.text);
}

void TranscriptHistory::setRecords(std::vector<TranscriptRecord> records)
{
    if (records == m_records)
        return;
    m_records = std::move(records);
    emit recordsChanged();
}

bool TranscriptHistory::save()
{
    if (m_fileUnreadable && !moveUnreadableFileAside())
        return false;
    QJsonArray array;
    for (const TranscriptRecord& record : m_records)
        array.append(record.toJson());
    // QJsonObject keeps its keys sorted, so the file's keys come out in alphabetical order.
    QString reason;
    if (!writePrivateFileAtomically(m_fileURL, QJsonDocument(array).toJson(QJsonDocument::Indented),
                                    &reason)) {
        log::error(log::Category::pipeline, "could not save the history to %{public}s: %{public}s",
                   m_fileURL, reason);
        return false;
    }
    return true;
}

// The unreadable file may hold dictations the user still wants: it is kept beside the new one.
bool TranscriptHistory::moveUnreadableFileAside()
{
    const QString stamped = m_fileURL + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = stamped;
    for (int n = 2; QFile::exists(aside); ++n)
        aside = stamped + QStringLiteral("-%1").arg(n);
    QFile file(m_fileURL);
    if (!file.rename(aside)) {
        log::error(
            log::Category::pipeline,
            "the history file %{public}s cannot be read and cannot be moved aside (%{public}s); "
            "not overwriting it",
            m_fileURL, file.errorString());
        return false;
    }
    log::error(log::Category::pipeline,
               "the history file could not be read; moved it aside to %{public}s", aside);
    m_fileUnreadable = false;
    return true;
}

} // namespace kestrune
