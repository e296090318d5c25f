#include "core/history/TranscriptHistory.h"

#include "core/history/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace kestrune {

namespace {

std::vector<TranscriptRecord> readRecords(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray())
        return {};
    std::vector<TranscriptRecord> records;
    for (const QJsonValue& value : document.array()) {
        auto record = TranscriptRecord::fromJson(value);
        // One bad record makes the whole file unreadable.
        if (!record)
            return {};
        records.push_back(std::move(*record));
    }
    return records;
}

} // namespace

TranscriptHistory::TranscriptHistory(int limit, std::optional<QString> directory,
                                     std::shared_ptr<PlainTextClipboard> clipboard,
                                     QObject* parent)
    : QObject(parent), m_limit(limit), m_clipboard(std::move(clipboard))
{
    const QString folder = directory.value_or(applicationDataDirectory());
    makePrivateDirectory(folder);
    m_fileURL = QDir(folder).filePath(QStringLiteral("history.json"));
    m_records = readRecords(m_fileURL);
}

std::optional<TranscriptRecord> TranscriptHistory::mostRecent() const
{
    if (m_records.empty())
        return std::nullopt;
    return m_records.front();
}

void TranscriptHistory::add(const TranscriptRecord& record)
{
    std::vector<TranscriptRecord> records;
    records.reserve(m_records.size() + 1);
    records.push_back(record);
    records.insert(records.end(), m_records.begin(), m_records.end());
    if (records.size() > size_t(std::max(m_limit, 0)))
        records.resize(size_t(std::max(m_limit, 0)));
    setRecords(std::move(records));
    save();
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

void TranscriptHistory::save() const
{
    QJsonArray array;
    for (const TranscriptRecord& record : m_records)
        array.append(record.toJson());
    // QJsonObject keeps its keys sorted, so the file's keys come out in alphabetical order.
    writePrivateFileAtomically(m_fileURL, QJsonDocument(array).toJson(QJsonDocument::Indented));
}

} // namespace kestrune
