#include "core/models/ModelDownload.h"

#include "core/async/SerialExecutor.h"
#include "core/history/PrivateFiles.h"
#include "core/models/ModelStoreError.h"
#include "core/net/Http.h"
#include "core/net/ServiceSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QPointer>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace kestrune {

namespace {

// Attempts in a row that bring no new byte before a download counts as failed, and attempts in all.
constexpr int maxFruitlessAttempts = 3;
constexpr int maxAttempts = 8;

// What is known of an unfinished download, kept beside it, so that a later attempt resumes only
// the same file from the same address.
struct PartialRecord {
    QString address;
    std::optional<qint64> size;
    // Lower-case hex; empty when the server publishes none.
    QByteArray sha256;

    QByteArray toJson() const
    {
        QJsonObject json{{QStringLiteral("address"), address}, {QStringLiteral("sha256"), QString::fromLatin1(sha256)}};
        if (size)
            json.insert(QStringLiteral("size"), double(*size));
        return QJsonDocument(json).toJson(QJsonDocument::Compact);
    }

    static std::optional<PartialRecord> read(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const std::optional<QJsonObject> json = net::parseJSONObject(file.read(64 * 1024));
        if (!json)
            return std::nullopt;
        PartialRecord record{json->value(QStringLiteral("address")).toString(), std::nullopt,
                             json->value(QStringLiteral("sha256")).toString().toLatin1()};
        if (json->value(QStringLiteral("size")).isDouble())
            record.size = qint64(json->value(QStringLiteral("size")).toDouble());
        return record;
    }
};

// The SHA-256 in an entity tag ("abc…", W/"abc…"), or nothing when the tag is something else (a
// git blob hash, an MD5).
QByteArray sha256InTag(QByteArray tag)
{
    tag = tag.trimmed();
    if (tag.startsWith("W/"))
        tag = tag.mid(2);
    if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"'))
        tag = tag.mid(1, tag.size() - 2);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return hex.match(QString::fromLatin1(tag)).hasMatch() ? tag.toLower() : QByteArray();
}

// The SHA-256 the server publishes for the file: Hugging Face names it in X-Linked-Etag on its
// answer (the redirect to the file host); an entity tag of the download address itself counts too.
// A file host's own tags (often an MD5) are not looked at.
QByteArray publishedSha256(const HttpResponse& response, const QUrl& address)
{
    for (const HttpRedirect& hop : response.redirects) {
        if (const QByteArray sha = sha256InTag(net::headerValue(hop.headers, "X-Linked-Etag")); !sha.isEmpty())
            return sha;
    }
    if (const QByteArray sha = sha256InTag(response.header("X-Linked-Etag")); !sha.isEmpty())
        return sha;
    for (const HttpRedirect& hop : response.redirects) {
        if (net::isSameOrigin(hop.from, address)) {
            if (const QByteArray sha = sha256InTag(net::headerValue(hop.headers, "ETag")); !sha.isEmpty())
                return sha;
        }
    }
    return net::isSameOrigin(response.url, address) ? sha256InTag(response.header("ETag")) : QByteArray();
}

std::optional<qint64> number(const QByteArray& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? std::optional(value) : std::nullopt;
}

struct ContentRange {
    qint64 first = 0;
    std::optional<qint64> total;
};

// "bytes 100-199/1000" (the total may be "*").
std::optional<ContentRange> contentRange(const QByteArray& header)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^bytes (\d+)-(\d+)/(\d+|\*)$)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    return ContentRange{match.captured(1).toLongLong(), number(match.captured(3).toLatin1())};
}

// The size of the whole file, as the answer tells it.
std::optional<qint64> publishedSize(const HttpResponse& head)
{
    for (const HttpRedirect& hop : head.redirects) {
        if (const auto size = number(net::headerValue(hop.headers, "X-Linked-Size")))
            return size;
    }
    if (const auto size = number(head.header("X-Linked-Size")))
        return size;
    if (head.statusCode == 206) {
        const std::optional<ContentRange> range = contentRange(head.header("Content-Range"));
        return range ? range->total : std::nullopt;
    }
    return number(head.header("Content-Length"));
}

// The server's file is not the one the kept part belongs to, or the range it sent does not fit.
class RestartDownload : public std::exception {
public:
    const char* what() const noexcept override { return "the download has to start again"; }
};

// Writes the body of the answer into the partial file, after what earlier attempts left there.
class PartWriter final : public HttpBodyReceiver {
public:
    PartWriter(const DownloadPlan& plan, qint64 offset, std::optional<PartialRecord> record,
               const std::function<void(double)>& progress)
        : m_plan(plan), m_offset(offset), m_record(std::move(record)), m_progress(progress)
    {
    }
    ~PartWriter() override { close(); }

    bool accept(const HttpResponse& head) override
    {
        if (head.statusCode == 200) {
            m_offset = 0;
        } else if (head.statusCode == 206) {
            const std::optional<ContentRange> range = contentRange(head.header("Content-Range"));
            if (!range || range->first != m_offset)
                throw RestartDownload();
        } else {
            return false;
        }
        PartialRecord now{m_plan.address.toString(), publishedSize(head), publishedSha256(head, m_plan.address)};
        if (m_offset > 0 && m_record) {
            const bool otherSize = now.size && m_record->size && *now.size != *m_record->size;
            const bool otherSha = !now.sha256.isEmpty() && !m_record->sha256.isEmpty() && now.sha256 != m_record->sha256;
            if (otherSize || otherSha)
                throw RestartDownload();
            now.size = now.size ? now.size : m_record->size;
            now.sha256 = now.sha256.isEmpty() ? m_record->sha256 : now.sha256;
        }
        QString error;
        if (!writePrivateFileAtomically(partialRecordPath(m_plan.finalPath), now.toJson(), &error))
            throw ModelStoreError::writeFailed(partialRecordPath(m_plan.finalPath), error);
        m_total = now.size;

        const qint64 available = QStorageInfo(m_plan.folder).bytesAvailable();
        if (m_total && available >= 0 && available < *m_total - m_offset)
            throw ModelStoreError::diskFull(m_plan.file.fileName, m_plan.folder, *m_total - m_offset - available);
        m_file.setFileName(partialPath(m_plan.finalPath));
        const QIODevice::OpenMode mode = m_offset == 0 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::Append;
        if (!m_file.open(mode | QIODevice::Unbuffered))
            throw ModelStoreError::writeFailed(m_file.fileName(), m_file.errorString());
        m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        report();
        return true;
    }

    void receive(QByteArrayView bytes) override
    {
        // Written straight to the descriptor, so that a full disk shows as itself (ENOSPC).
        const char* data = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(m_file.handle(), data, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                if (errno == ENOSPC || errno == EDQUOT)
                    throw ModelStoreError::diskFull(m_plan.file.fileName, m_plan.folder, 0);
                throw ModelStoreError::writeFailed(m_file.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
            }
            data += written;
            left -= written;
            m_received += written;
        }
        report();
    }

    bool accepted() const { return m_file.isOpen() || m_closed; }
    qint64 received() const { return m_received; }
    std::optional<qint64> total() const { return m_total; }

    void close()
    {
        if (!m_file.isOpen())
            return;
        m_file.close();
        m_closed = true;
    }

private:
    void report()
    {
        if (!m_total || *m_total <= 0 || !m_progress)
            return;
        const double fraction = std::min(1.0, double(m_offset + m_received) / double(*m_total));
        if (fraction - m_reported >= 0.001 || (fraction == 1.0 && m_reported < 1.0)) {
            m_reported = fraction;
            m_progress(fraction);
        }
    }

    const DownloadPlan& m_plan;
    qint64 m_offset;
    std::optional<PartialRecord> m_record;
    const std::function<void(double)>& m_progress;
    QFile m_file;
    bool m_closed = false;
    qint64 m_received = 0;
    std::optional<qint64> m_total;
    double m_reported = -1.0;
};

void removePartial(const QString& finalPath)
{
    QFile::remove(partialPath(finalPath));
    QFile::remove(partialRecordPath(finalPath));
}

// The SHA-256 (lower-case hex) of the file, after it reached the disk; on the worker, a chunk at a
// time, cancellable.
QByteArray syncedSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ModelStoreError::writeFailed(path, file.errorString());
    ::fsync(file.handle());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        checkCancellation();
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            throw ModelStoreError::writeFailed(path, file.errorString());
        if (read == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    return hash.result().toHex();
}

} // namespace

QString partialPath(const QString& finalPath)
{
    return finalPath + QStringLiteral(".part");
}

QString partialRecordPath(const QString& finalPath)
{
    return finalPath + QStringLiteral(".part.json");
}

Task<QString> downloadModelFile(DownloadPlan plan, std::function<void(double)> progress,
                                std::shared_ptr<SerialExecutor> worker)
{
    const QString& name = plan.file.fileName;
    if (!makePrivateDirectory(plan.folder))
        throw ModelStoreError::writeFailed(plan.folder, QStringLiteral("the folder cannot be created"));
    // Another program (the desktop program and the command line) may be fetching the same file.
    QLockFile lock(plan.finalPath + QStringLiteral(".lock"));
    // Held for as long as the download takes: only a lock whose program has ended is stale.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        throw ModelStoreError::busy(name);
    if (QFileInfo(plan.finalPath).isFile())
        co_return plan.finalPath;

    const QString part = partialPath(plan.finalPath);
    int fruitless = 0;
    for (int attempt = 1;; ++attempt) {
        std::optional<PartialRecord> record = PartialRecord::read(partialRecordPath(plan.finalPath));
        if (!record || record->address != plan.address.toString()) {
            removePartial(plan.finalPath);
            record.reset();
        }
        const qint64 offset = QFileInfo(part).isFile() ? QFileInfo(part).size() : 0;

        HttpRequest request;
        request.url = plan.address;
        request.followRedirects = true;
        request.idleTimeout = plan.idleTimeout;
        // The bytes as stored: a compressed transfer would change what the size and range count.
        request.headers = {{"Accept-Encoding", "identity"}};
        if (plan.accessToken)
            request.headers.append({"Authorization", "Bearer " + plan.accessToken->toUtf8()});
        if (offset > 0)
            request.headers.append({"Range", "bytes=" + QByteArray::number(offset) + "-"});
        PartWriter writer(plan, offset, record, progress);
        request.receiver = &writer;

        HttpResponse response;
        QString failure;
        try {
            Task<HttpResponse> sending = sendHttpRequest(std::move(request));
            response = co_await sending;
        } catch (const RestartDownload&) {
            writer.close();
            removePartial(plan.finalPath);
            if (++fruitless >= maxFruitlessAttempts || attempt >= maxAttempts)
                throw ModelStoreError::failed(name, QStringLiteral("the server's file changed during the download."));
            continue;
        } catch (const HttpRedirectError& error) {
            throw ModelStoreError::failed(name, QString::fromUtf8(error.what()));
        } catch (const HttpError& error) {
            failure = QString::fromUtf8(error.what());
        }
        writer.close();

        if (failure.isEmpty() && response.statusCode == 416) {
            // Everything had arrived before; only the move into place was missing.
            if (record && record->size && offset == *record->size)
                break;
            removePartial(plan.finalPath);
            failure = QStringLiteral("the server refused the range to resume from");
        } else if (failure.isEmpty() && !writer.accepted()) {
            throw ModelStoreError::http(name, response.statusCode);
        } else if (failure.isEmpty() && writer.total() && QFileInfo(part).size() < *writer.total()) {
            failure = QStringLiteral("the server sent %1 of %2 bytes").arg(QFileInfo(part).size()).arg(*writer.total());
        }
        if (failure.isEmpty())
            break;
        fruitless = writer.received() > 0 ? 0 : fruitless + 1;
        if (fruitless >= maxFruitlessAttempts || attempt >= maxAttempts)
            throw ModelStoreError::interrupted(name, failure);
    }

    const std::optional<PartialRecord> record = PartialRecord::read(partialRecordPath(plan.finalPath));
    const qint64 size = QFileInfo(part).size();
    if (record && record->size && size != *record->size) {
        removePartial(plan.finalPath);
        throw ModelStoreError::damaged(name, QStringLiteral("%1 bytes instead of %2").arg(size).arg(*record->size));
    }
    Task<QByteArray> hashing = worker->run([part] { return syncedSha256(part); });
    const QByteArray sha256 = co_await hashing;
    if (record && !record->sha256.isEmpty() && sha256 != record->sha256) {
        removePartial(plan.finalPath);
        throw ModelStoreError::damaged(name, QStringLiteral("its SHA-256 is not the one the server published"));
    }
    if (!plan.file.sha256.isEmpty() && sha256 != plan.file.sha256) {
        removePartial(plan.finalPath);
        throw ModelStoreError::damaged(name, QStringLiteral("its SHA-256 is not the one Kestrune expects"));
    }
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(plan.finalPath).constData()) != 0)
        throw ModelStoreError::writeFailed(plan.finalPath, QString::fromLocal8Bit(std::strerror(errno)));
    QFile::remove(partialRecordPath(plan.finalPath));
    if (progress)
        progress(1.0);
    co_return plan.finalPath;
}

void SharedDownload::start(Task<QString> transfer)
{
    m_transfer = std::move(transfer);
    m_transfer.onCompleted([self = QPointer(this)] {
        if (self)
            emit self->finished();
    });
}

void SharedDownload::report(double fraction)
{
    // A listener may leave while it is told; the copy keeps the walk valid.
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners) {
        if (listener)
            listener(fraction);
    }
}

int SharedDownload::addListener(std::function<void(double)> listener)
{
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void SharedDownload::removeListener(int id)
{
    m_listeners.erase(id);
    if (m_listeners.empty() && m_transfer.isValid() && !m_transfer.isDone()) {
        m_abandoned = true;
        m_transfer.cancel();
    }
}

} // namespace kestrune
