#include <QApplication>
#include <QLineEdit>
#include <QTextStream>

#include <cstdio>

// A one-line editor for the desktop tests: a real X client that takes pastes. Its window class is
// the first argument (default "kestrune-test-editor"); every change of its text is printed as one
// line on stdout, and "ready" once it has the keyboard focus.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString windowClass = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                         : QStringLiteral("kestrune-test-editor");
    QApplication::setApplicationName(windowClass);
    QLineEdit editor;
    editor.setWindowTitle(QStringLiteral("Kestrune test editor"));
    editor.resize(600, 40);
    QObject::connect(&editor, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    QObject::connect(&app, &QApplication::focusChanged, [&editor](QWidget*, QWidget* now) {
        if (now == &editor) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    editor.show();
    editor.activateWindow();
    return app.exec();
}
