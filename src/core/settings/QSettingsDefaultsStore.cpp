#include "core/settings/QSettingsDefaultsStore.h"

#include <QStandardPaths>

namespace kestrune {

QSettingsDefaultsStore::QSettingsDefaultsStore()
    : QSettingsDefaultsStore(standardFilePath())
{
}

QSettingsDefaultsStore::QSettingsDefaultsStore(const QString& filePath)
    : m_settings(filePath, QSettings::IniFormat)
{
}

QString QSettingsDefaultsStore::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Kestrune/Kestrune.conf");
}

QVariant QSettingsDefaultsStore::object(const QString& key) const
{
    return m_settings.value(key);
}

void QSettingsDefaultsStore::setObject(const QString& key, const QVariant& value)
{
    m_settings.setValue(key, value);
    m_settings.sync();
}

void QSettingsDefaultsStore::removeObject(const QString& key)
{
    m_settings.remove(key);
    m_settings.sync();
}

} // namespace kestrune
