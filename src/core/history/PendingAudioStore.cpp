#include "core/history/PendingAudioStore.h"

#include "core/history/PrivateFiles.h"
#include "core/log/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <limits>

namespace kestrune {

PendingAudioStore::PendingAudioStore(std::optional<QString> directory)
    : m_directory(directory.value_or(applicationDataDirectory() + QStringLiteral("/pending")))
{
    makePrivateDirectory(m_directory);
}

std::optional<QString> PendingAudioStore::save(std::span<const float> samples) const
{
    if (samples.empty())
        return std::nullopt;
    const QString name =
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".f32");
    const QString path = QDir(m_directory).filePath(name);
    const QByteArray bytes(reinterpret_cast<const char*>(samples.data()),
                           qsizetype(samples.size_bytes()));
    QString reason;
    if (!writePrivateFileAtomically(path, bytes, &reason)) {
        log::error(log::Category::audio, "could not stage audio: %{public}s", reason);
        return std::nullopt;
    }
    return path;
}

void PendingAudioStore::discard(const std::optional<QString>& location) const
{
    if (location)
        QFile::remove(*location);
}

std::vector<QString> PendingAudioStore::recoverable() const
{
    // Listing by name first makes the order of equal modification times reproducible.
    QFileInfoList entries = QDir(m_directory).entryInfoList(QDir::Files, QDir::Name);
    entries.removeIf([](const QFileInfo& info) { return info.suffix() != QLatin1String("f32"); });
    const auto modified = [](const QFileInfo& info) {
        const QDateTime time = info.lastModified();
        return time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const QFileInfo& a, const QFileInfo& b) {
        return modified(a) < modified(b);
    });
    std::vector<QString> paths;
    paths.reserve(size_t(entries.size()));
    for (const QFileInfo& info : entries)
        paths.push_back(info.absoluteFilePath());
    return paths;
}

std::optional<std::vector<float>> PendingAudioStore::load(const QString& location) const
{
    QFile file(location);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

} // namespace kestrune
