#include "cli/HotkeyCommand.h"

#include "cli/Console.h"
#include "core/hotkey/HotkeyBinding.h"
#include "platform/hotkey/DBusHotkeySource.h"
#include "platform/hotkey/HotkeySources.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <memory>
#include <set>
#include <vector>

namespace kestrune::cli {

namespace {

using platform::DBusHotkeySource;
using platform::KeyEvent;
using platform::KeyEventSource;
using platform::KeySource;

QString keyText(const KeyEvent& event)
{
    if (!event.keyCode)
        return QStringLiteral("shortcut");
    QString text = QStringLiteral("key %1").arg(*event.keyCode);
    for (const HotkeyBinding& preset : HotkeyBinding::presets()) {
        if (preset.keyCode == *event.keyCode)
            text += QStringLiteral(" (%1)").arg(preset.displayName);
    }
    return text;
}

int watch(const Arguments&)
{
    std::vector<std::unique_ptr<KeyEventSource>> running;
    // Keys held per source, so that a repeat the source does not mark prints nothing.
    auto held = std::make_shared<std::set<std::pair<KeySource, int>>>();
    const auto print = [held](const KeyEvent& event) {
        const std::pair key{event.source, event.keyCode ? int(*event.keyCode) : -1};
        if (event.isAutoRepeat || (event.pressed ? !held->insert(key).second : held->erase(key) == 0))
            return;
        writeOut(QStringLiteral("%1 %2 %3\n").arg(platform::keySourceName(event.source), keyText(event),
                                                  event.pressed ? QStringLiteral("down") : QStringLiteral("up")));
    };
    const auto tryStart = [&](KeySource kind) {
        std::unique_ptr<KeyEventSource> source = platform::makeKeySource(kind);
        try {
            source->start(print);
        } catch (const std::exception& error) {
            writeError(QStringLiteral("%1: %2\n").arg(platform::keySourceName(kind), QString::fromUtf8(error.what())));
            return false;
        }
        running.push_back(std::move(source));
        return true;
    };
    bool keyboard = false;
    for (const KeySource kind : platform::keyboardSourceOrder(platform::currentSessionType())) {
        if ((keyboard = tryStart(kind)))
            break;
    }
    tryStart(KeySource::dbus);
    if (running.empty())
        throw CommandError::failure(QStringLiteral("no source of key events could be started"));
    QStringList names;
    for (const auto& source : running)
        names << platform::keySourceName(source->kind());
    writeError(QStringLiteral("watching %1 (Ctrl+C ends)\n").arg(names.join(QStringLiteral(", "))));
    if (!keyboard)
        writeError(QStringLiteral("the keyboard itself cannot be watched: only the D-Bus methods\n"));
    return QCoreApplication::exec();
}

int callMethod(const QString& method)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw CommandError::failure(QStringLiteral("no session bus to reach Kestrune on"));
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        DBusHotkeySource::serviceName, DBusHotkeySource::objectPath, DBusHotkeySource::interfaceName, method));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == u"org.freedesktop.DBus.Error.ServiceUnknown")
            throw CommandError::failure(QStringLiteral("Kestrune is not running (nothing owns %1 on the session bus)")
                                            .arg(DBusHotkeySource::serviceName));
        throw CommandError::failure(reply.errorMessage());
    }
    return 0;
}

} // namespace

Command hotkeyCommand()
{
    return commandGroup(
        QStringLiteral("hotkey"),
        {
            {QStringLiteral("watch"), QStringLiteral("hotkey watch"),
             QStringLiteral("print every key press and release seen, with its source"), {}, watch},
            {QStringLiteral("down"), QStringLiteral("hotkey down"),
             QStringLiteral("press the shortcut of the running Kestrune"), {},
             [](const Arguments&) { return callMethod(QStringLiteral("Press")); }},
            {QStringLiteral("up"), QStringLiteral("hotkey up"), QStringLiteral("release it"), {},
             [](const Arguments&) { return callMethod(QStringLiteral("Release")); }},
            {QStringLiteral("toggle"), QStringLiteral("hotkey toggle"),
             QStringLiteral("tap it: start or stop hands-free dictation"), {},
             [](const Arguments&) { return callMethod(QStringLiteral("Toggle")); }},
        },
        QStringLiteral("\nThe shortcut methods are Press, Release and Toggle of the object /app/kestrune/Hotkey\n"
                       "(interface app.kestrune.Hotkey) of app.kestrune.Kestrune on the session bus.\n"));
}

} // namespace kestrune::cli
