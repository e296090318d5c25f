#include "app/desktop/QuitOnSignals.h"
#include "app/desktop/SingleInstance.h"
#include "app/desktop/WidgetInspection.h"
#include "app/hud/HUDPreview.h"
#include "app/look/Symbols.h"
#include "app/look/Windows.h"
#include "app/shell/AppModel.h"
#include "app/shell/LinuxDesktop.h"
#include "core/net/Http.h"

#include <QApplication>
#include <QVariantMap>

#include <csignal>

namespace {

// The developer window with every HUD state (KSTR_HUD_PREVIEW=1): nothing else starts.
int runHUDPreview(QApplication& app)
{
    kestrune::HUDPreview preview;
    preview.setWindowIcon(kestrune::Symbols::applicationIcon());
    kestrune::centerOnScreen(&preview);
    kestrune::bringToFront(&preview);
    return app.exec();
}

// What a launcher passes to bring a window forward, handed on to the running instance.
QVariantMap startupPlatformData()
{
    QVariantMap data;
    if (const QByteArray id = qgetenv("DESKTOP_STARTUP_ID"); !id.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), QString::fromUtf8(id));
    if (const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN"); !token.isEmpty())
        data.insert(QStringLiteral("activation-token"), QString::fromUtf8(token));
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    // The HUD floats where the pointer is and lets clicks through, which only X11 (XWayland
    // included) allows a program to ask for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setDesktopFileName(QStringLiteral("app.kestrune.Kestrune"));
    QApplication::setWindowIcon(kestrune::Symbols::applicationIcon());

    if (qgetenv("KSTR_HUD_PREVIEW") == "1")
        return runHUDPreview(app);

    kestrune::SingleInstance instance;
    switch (instance.claim(startupPlatformData())) {
    case kestrune::SingleInstance::Claim::forwarded:
        return 0;
    case kestrune::SingleInstance::Claim::unanswered:
        return 1;
    case kestrune::SingleInstance::Claim::primary:
    case kestrune::SingleInstance::Claim::unguarded:
        break;
    }

    kestrune::WidgetInspection::exportIfRequested(&instance);

    // A tray program: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    const kestrune::QuitOnSignals quitOnSignals({SIGTERM, SIGINT, SIGHUP});
    kestrune::AppModel model(kestrune::linuxDesktopServices());
    QObject::connect(&instance, &kestrune::SingleInstance::activationRequested, &model, &kestrune::AppModel::activate);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &model, [&model](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            model.becameActive();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model, &kestrune::AppModel::terminate);
    std::ignore = model.launch();
    const int status = app.exec();
    kestrune::shutDownNetwork();
    return status;
}
