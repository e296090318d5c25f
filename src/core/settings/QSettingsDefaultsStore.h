#pragma once

#include "core/settings/DefaultsStore.h"

#include <QSettings>

namespace kestrune {

// The program's settings file: INI format at $XDG_CONFIG_HOME/Kestrune/Kestrune.conf. Every write is
// flushed at once (QSettings replaces the file atomically), so a crash loses no choice the user made.
class QSettingsDefaultsStore final : public DefaultsStore {
public:
    // The standard file of the current user.
    QSettingsDefaultsStore();
    // Any INI file, for tests and tools.
    explicit QSettingsDefaultsStore(const QString& filePath);

    static QString standardFilePath();
    QString filePath() const { return m_settings.fileName(); }

    QVariant object(const QString& key) const override;
    void setObject(const QString& key, const QVariant& value) override;
    void removeObject(const QString& key) override;

private:
    // QSettings::value is const but not thread-safe; the store is used on the main thread only.
    mutable QSettings m_settings;
};

} // namespace kestrune
