#include "app/desktop/Notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace kestrune {

bool showNotification(const QString& summary, const QString& body)
{
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify << QStringLiteral("Kestrune") << 0u << QStringLiteral("app.kestrune.Kestrune") << summary << body
           << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("app.kestrune.Kestrune")}}
           << -1;
    // Not waited for: a missing service must not hold up the launch.
    return QDBusConnection::sessionBus().send(notify);
}

} // namespace kestrune
