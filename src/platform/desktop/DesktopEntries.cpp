#include "platform/desktop/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

namespace kestrune::platform {

namespace {

struct Entry {
    QString name;
    QString startupWMClass;
    bool hidden = false;
};

// The keys of the [Desktop Entry] group that matter here (the untranslated Name).
Entry readEntry(const QString& path)
{
    Entry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == u"Name")
            entry.name = value;
        else if (key == u"StartupWMClass")
            entry.startupWMClass = value;
        else if (key == u"NoDisplay" || key == u"Hidden")
            entry.hidden = entry.hidden || value == u"true";
    }
    return entry;
}

} // namespace

QStringList DesktopEntries::defaultDataDirectories()
{
    return QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
}

DesktopEntries::DesktopEntries(QStringList dataDirectories) : m_dataDirectories(std::move(dataDirectories)) { }

std::optional<QString> DesktopEntries::displayName(const QString& windowClass) const
{
    if (windowClass.isEmpty())
        return std::nullopt;
    std::optional<QString> byFileName;
    for (const QString& directory : m_dataDirectories) {
        QDirIterator files(directory + QStringLiteral("/applications"), {QStringLiteral("*.desktop")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const Entry entry = readEntry(path);
            if (entry.name.isEmpty())
                continue;
            if (entry.startupWMClass.compare(windowClass, Qt::CaseInsensitive) == 0)
                return entry.name;
            if (!byFileName && !entry.hidden
                && QFileInfo(path).completeBaseName().compare(windowClass, Qt::CaseInsensitive) == 0)
                byFileName = entry.name;
        }
    }
    return byFileName;
}

} // namespace kestrune::platform
