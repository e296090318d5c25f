#include "platform/hotkey/DBusHotkeySource.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <stdexcept>

namespace kestrune::platform {

namespace {

class HotkeyAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.kestrune.Hotkey")

public:
    explicit HotkeyAdaptor(DBusHotkeySource* source) : QDBusAbstractAdaptor(source), m_source(source) { }

public slots:
    void Press() { m_source->press(); }
    void Release() { m_source->release(); }
    void Toggle() { m_source->toggle(); }

private:
    DBusHotkeySource* m_source;
};

} // namespace

const QString DBusHotkeySource::serviceName = QStringLiteral("app.kestrune.Kestrune");
const QString DBusHotkeySource::objectPath = QStringLiteral("/app/kestrune/Hotkey");
const QString DBusHotkeySource::interfaceName = QStringLiteral("app.kestrune.Hotkey");

DBusHotkeySource::DBusHotkeySource(QObject* parent) : QObject(parent)
{
    new HotkeyAdaptor(this);
}

DBusHotkeySource::~DBusHotkeySource()
{
    stop();
}

void DBusHotkeySource::start(Listener listener)
{
    stop();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw std::runtime_error("no session bus");
    if (!bus.registerObject(objectPath, this))
        throw std::runtime_error(("the object " + objectPath + " is taken").toStdString());
    // The desktop program holds the name for its whole life (one instance per session); the
    // methods then run under it, and stopping them leaves it.
    const bool ours = bus.interface()->serviceOwner(serviceName).value() == bus.baseService();
    if (!ours && !bus.registerService(serviceName)) {
        bus.unregisterObject(objectPath);
        throw std::runtime_error(("another program owns the name " + serviceName + " on the session bus")
                                     .toStdString());
    }
    m_registered = true;
    m_ownsName = !ours;
    m_listener = std::move(listener);
}

void DBusHotkeySource::stop()
{
    if (m_registered) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (m_ownsName)
            bus.unregisterService(serviceName);
        bus.unregisterObject(objectPath);
        m_registered = false;
    }
    m_listener = nullptr;
}

void DBusHotkeySource::press()
{
    if (m_listener)
        m_listener({KeySource::dbus, std::nullopt, true, false});
}

void DBusHotkeySource::release()
{
    if (m_listener)
        m_listener({KeySource::dbus, std::nullopt, false, false});
}

void DBusHotkeySource::toggle()
{
    press();
    release();
}

} // namespace kestrune::platform

#include "DBusHotkeySource.moc"
