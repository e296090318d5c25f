#pragma once

#include <QString>

namespace kestrune {

// The entry that starts Kestrune when the user logs in: a copy of its desktop file in
// `$XDG_CONFIG_HOME/autostart`, written atomically.
class Autostart {
public:
    // `configDirectory` absent: the user's configuration folder.
    explicit Autostart(QString configDirectory = {});

    QString entryPath() const;
    bool isEnabled() const;
    // Returns false (and changes nothing) when the entry cannot be written or removed.
    bool setEnabled(bool enabled, const QString& executable) const;

    static QString desktopEntry(const QString& executable);

private:
    QString m_directory;
};

} // namespace kestrune
