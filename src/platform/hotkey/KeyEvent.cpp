#include "platform/hotkey/KeyEvent.h"

namespace kestrune::platform {

QString keySourceName(KeySource source)
{
    switch (source) {
    case KeySource::xinput: return QStringLiteral("xinput");
    case KeySource::evdev: return QStringLiteral("evdev");
    case KeySource::dbus: return QStringLiteral("dbus");
    }
    return {};
}

} // namespace kestrune::platform
