#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrune::platform {

// Names of applications from their desktop entries (the .desktop files of the XDG data folders).
class DesktopEntries {
public:
    // The folders that hold "applications/": $XDG_DATA_HOME, then $XDG_DATA_DIRS.
    static QStringList defaultDataDirectories();

    explicit DesktopEntries(QStringList dataDirectories = defaultDataDirectories());

    // The Name of the entry whose StartupWMClass is `windowClass`, or else of the entry whose file
    // name is the class (compared without regard to case); absent when none matches. Entries found
    // in earlier folders win.
    std::optional<QString> displayName(const QString& windowClass) const;

private:
    QStringList m_dataDirectories;
};

} // namespace kestrune::platform
