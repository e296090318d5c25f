#include "cli/DoctorCommand.h"

#include "cli/Console.h"
#include "platform/audio/PulseConnection.h"
#include "platform/hotkey/HotkeySources.h"
#include "platform/insertion/UinputPasteSender.h"
#include "platform/insertion/XTestPasteSender.h"
#include "platform/permissions/PermissionChecks.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace kestrune::cli {

namespace {

using platform::Permission;

QString sessionName(platform::SessionType session)
{
    switch (session) {
    case platform::SessionType::x11: return QStringLiteral("X11");
    case platform::SessionType::wayland: return QStringLiteral("Wayland");
    case platform::SessionType::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString microphoneDetail()
{
    try {
        platform::PulseConnection connection(QStringLiteral("Kestrune"));
        const auto source = connection.defaultSource();
        if (!source)
            return QStringLiteral("the sound server names no default input");
        if (source->isMonitor)
            return QStringLiteral("the default input \"%1\" only repeats an output").arg(source->description);
        return QStringLiteral("default input \"%1\", %2 Hz").arg(source->description).arg(source->rate);
    } catch (const platform::PulseError& error) {
        return QStringLiteral("sound server: %1").arg(error.description());
    }
}

QString keysDetail()
{
    QStringList ways;
    if (platform::XTestPasteSender().isAvailable())
        ways << QStringLiteral("XTEST on the X display");
    if (platform::UinputPasteSender().isAvailable())
        ways << QStringLiteral("a virtual keyboard through /dev/uinput");
    return ways.isEmpty() ? QStringLiteral("no X display with XTEST, /dev/uinput not writable")
                          : QStringLiteral("through ") + ways.join(QStringLiteral(" or "));
}

QString keyboardDetail()
{
    QStringList seen;
    QStringList failures;
    for (const platform::KeySource kind : platform::keyboardSourceOrder(platform::currentSessionType())) {
        const auto source = platform::makeKeySource(kind);
        try {
            source->start([](const platform::KeyEvent&) { });
            source->stop();
            seen << platform::keySourceName(kind);
        } catch (const std::exception& error) {
            failures << platform::keySourceName(kind) + QStringLiteral(": ") + QString::fromUtf8(error.what());
        }
    }
    return seen.isEmpty() ? failures.join(QStringLiteral("; "))
                          : QStringLiteral("through ") + seen.join(QStringLiteral(" and "));
}

QString busDetail()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("no session bus: compositor key bindings cannot reach Kestrune");
    const bool running = bus.interface()->isServiceRegistered(QStringLiteral("app.kestrune.Kestrune"));
    return running ? QStringLiteral("Kestrune is running and takes hotkey calls (kestrune-cli hotkey …)")
                   : QStringLiteral("reachable; Kestrune is not running");
}

QString indented(const QString& text)
{
    return QStringLiteral("    ") + QString(text).replace(u'\n', QStringLiteral("\n    "));
}

int doctor(const Arguments&)
{
    const platform::SessionPermissionChecks checks;
    QString report = QStringLiteral("Session: %1\n").arg(sessionName(platform::currentSessionType()));
    bool allGranted = true;
    for (const Permission permission : platform::allPermissions) {
        const bool granted = checks.isGranted(permission);
        allGranted = allGranted && granted;
        const QString detail = permission == Permission::microphone ? microphoneDetail()
            : permission == Permission::accessibility                ? keysDetail()
                                                                     : keyboardDetail();
        report += QStringLiteral("%1: %2 (%3)\n")
                      .arg(platform::title(permission), granted ? QStringLiteral("granted") : QStringLiteral("missing"),
                           detail);
        if (!granted)
            report += indented(platform::reason(permission) + u'\n' + platform::remedy(permission)) + u'\n';
    }
    report += QStringLiteral("Session bus: %1\n").arg(busDetail());
    writeOut(report);
    return allGranted ? 0 : 1;
}

} // namespace

Command doctorCommand()
{
    return {QStringLiteral("doctor"),
            {{QStringLiteral("doctor"), QStringLiteral("check the microphone, paste and hotkey access")}},
            [](const QStringList& raw) {
                const Arguments arguments(raw, {});
                if (arguments.helpRequested()) {
                    writeOut(QStringLiteral(
                        "Usage: kestrune-cli doctor\n"
                        "Checks each grant dictation needs (Microphone, Accessibility, Input Monitoring), prints\n"
                        "what provides it here, or why it is missing and how to fix it. Exit status 1 when a\n"
                        "grant is missing.\n"));
                    return 0;
                }
                return doctor(arguments);
            }};
}

} // namespace kestrune::cli
