#include "cli/Dispatcher.h"
#include "cli/PasteCommand.h"
#include "platform/x11/XcbConnection.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

int main(int argc, char** argv)
{
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    // Commands that talk to services or engines need Qt's event loop; text commands do not mind.
    // Pasting needs the clipboard, so a GUI application, on the X display (XWayland included)
    // and off screen without one, where the command then says so.
    std::unique_ptr<QCoreApplication> app;
    if (kestrune::cli::needsGuiApplication(arguments)) {
        if (!kestrune::platform::XcbConnection().isConnected())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        else
            qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    return kestrune::cli::runCommandLine(QCoreApplication::arguments().mid(1));
}
