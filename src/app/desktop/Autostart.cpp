#include "app/desktop/Autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace kestrune {

namespace {

// Desktop entry Exec values quote arguments containing reserved characters.
QString execValue(const QString& executable)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes = std::ranges::any_of(executable, [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes)
        return executable;
    QString escaped = executable;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\\\\\"));
    for (const QChar c : {QChar(u'"'), QChar(u'`'), QChar(u'$')})
        escaped.replace(c, QStringLiteral("\\\\") + c);
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

Autostart::Autostart(QString configDirectory)
    : m_directory(configDirectory.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                            : std::move(configDirectory))
{
}

QString Autostart::entryPath() const
{
    return m_directory + QStringLiteral("/autostart/app.kestrune.Kestrune.desktop");
}

bool Autostart::isEnabled() const
{
    return QFile::exists(entryPath());
}

QString Autostart::desktopEntry(const QString& executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kestrune\n"
                          "Comment=Dictate into any application with one key\n"
                          "Exec=%1\n"
                          "Icon=app.kestrune.Kestrune\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue(executable));
}

bool Autostart::setEnabled(bool enabled, const QString& executable) const
{
    if (!enabled)
        return !isEnabled() || QFile::remove(entryPath());
    if (!QDir().mkpath(m_directory + QStringLiteral("/autostart")))
        return false;
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(desktopEntry(executable).toUtf8());
    return file.commit();
}

} // namespace kestrune
