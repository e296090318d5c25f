#pragma once

#include "platform/hotkey/KeyEventSource.h"

#include <QObject>
#include <QString>

namespace kestrune::platform {

// The shortcut pressed through the session bus, for desktops whose compositor hides other
// applications' keys (Wayland): a compositor key binding calls Press and Release (hold to talk)
// or Toggle (one tap) on the object /app/kestrune/Hotkey of the name app.kestrune.Kestrune.
// Only the session bus: it is the user's own, so any caller there is the user.
class DBusHotkeySource final : public QObject, public KeyEventSource {
    Q_OBJECT

public:
    static const QString serviceName;   // "app.kestrune.Kestrune"
    static const QString objectPath;    // "/app/kestrune/Hotkey"
    static const QString interfaceName; // "app.kestrune.Hotkey"

    explicit DBusHotkeySource(QObject* parent = nullptr);
    ~DBusHotkeySource() override;

    KeySource kind() const override { return KeySource::dbus; }
    // Throws when there is no session bus or another program owns the name. When this program
    // already owns it, the methods are added under it and stop() leaves the name in place.
    void start(Listener listener) override;
    void stop() override;

    void press();
    void release();
    // A tap: a press and its release at once.
    void toggle();

private:
    Listener m_listener;
    bool m_registered = false;
    bool m_ownsName = false;
};

} // namespace kestrune::platform
