#include "app/desktop/SingleInstance.h"

#include "core/log/Log.h"
#include "platform/hotkey/DBusHotkeySource.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace kestrune {

namespace {

const QString& serviceName()
{
    return platform::DBusHotkeySource::serviceName;
}

// How long a second start waits for the first to answer.
constexpr int activationTimeoutMs = 5000;

class ApplicationAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(SingleInstance* instance) : QDBusAbstractAdaptor(instance), m_instance(instance) { }

public slots:
    void Activate(const QVariantMap&) { emit m_instance->activationRequested(); }

private:
    SingleInstance* m_instance;
};

} // namespace

const QString SingleInstance::objectPath = QStringLiteral("/app/kestrune/Kestrune");

SingleInstance::SingleInstance(QObject* parent) : QObject(parent)
{
    new ApplicationAdaptor(this);
}

SingleInstance::~SingleInstance()
{
    if (m_registered) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(objectPath);
        bus.unregisterService(serviceName());
    }
}

SingleInstance::Claim SingleInstance::claim(const QVariantMap& platformData)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log::plain(QStringLiteral("[Kestrune] no session bus; a second start cannot be told apart"));
        return Claim::unguarded;
    }
    // The object first, so that a second start that sees the name can always reach it.
    if (!bus.registerObject(objectPath, this)) {
        log::plain(QStringLiteral("[Kestrune] could not export %1 on the session bus").arg(objectPath));
        return Claim::unguarded;
    }
    if (bus.registerService(serviceName())) {
        m_registered = true;
        return Claim::primary;
    }
    bus.unregisterObject(objectPath);
    QDBusMessage activate = QDBusMessage::createMethodCall(serviceName(), objectPath,
                                                           QStringLiteral("org.freedesktop.Application"),
                                                           QStringLiteral("Activate"));
    activate << platformData;
    const QDBusMessage reply = bus.call(activate, QDBus::Block, activationTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Claim::forwarded;
    log::plain(QStringLiteral("[Kestrune] the running Kestrune did not answer: %1").arg(reply.errorMessage()));
    return Claim::unanswered;
}

} // namespace kestrune

#include "SingleInstance.moc"
