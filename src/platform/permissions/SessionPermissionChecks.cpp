#include "platform/hotkey/EvdevKeySource.h"
#include "platform/hotkey/XInputKeySource.h"
#include "platform/insertion/UinputPasteSender.h"
#include "platform/insertion/XTestPasteSender.h"
#include "platform/audio/PulseConnection.h"
#include "platform/permissions/PermissionChecks.h"

#include <unistd.h>

#include <algorithm>

namespace kestrune::platform {

namespace {

bool soundServerOffersInput()
{
    try {
        PulseConnection connection(QStringLiteral("Kestrune"), std::chrono::milliseconds(1000));
        const auto sources = connection.sources();
        return std::any_of(sources.begin(), sources.end(),
                           [](const PulseConnection::Source& source) { return !source.isMonitor; });
    } catch (const PulseError&) {
        return false;
    }
}

bool keysCanBeSent()
{
    return XTestPasteSender().isAvailable() || ::access("/dev/uinput", W_OK) == 0;
}

bool startsWatching(KeyEventSource&& source)
{
    try {
        source.start([](const KeyEvent&) { });
        source.stop();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool SessionPermissionChecks::isGranted(Permission permission) const
{
    switch (permission) {
    case Permission::microphone: return soundServerOffersInput();
    case Permission::accessibility: return keysCanBeSent();
    case Permission::inputMonitoring: return startsWatching(XInputKeySource()) || startsWatching(EvdevKeySource());
    }
    return false;
}

} // namespace kestrune::platform
