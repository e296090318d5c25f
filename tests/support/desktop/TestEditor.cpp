#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Plain text, rich text and a picture, as a browser or an office program puts a selection there.
QMimeData* richContent()
{
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), "before");
    data->setData(QStringLiteral("text/html"), "<b>before</b>");
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    data->setData(QStringLiteral("image/png"), png);
    return data;
}

} // namespace

// A desktop client for the tests, a separate X program:
//   kestrune-test-editor [CLASS]                 a one-line editor in front, window class CLASS;
//                                                prints "ready" once it has the keyboard focus,
//                                                then its text as one line after every change
//   kestrune-test-editor --clipboard rich|TEXT   no window: owns the clipboard with rich content
//                                                (text/plain, text/html, image/png) or plain TEXT,
//                                                prints "owner", and exits when it loses it
//   kestrune-test-editor --grab FILE.png         no window: saves what the screen shows
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    if (arguments.size() == 2 && arguments[0] == u"--clipboard") {
        QClipboard* clipboard = QApplication::clipboard();
        if (arguments[1] == u"rich")
            clipboard->setMimeData(richContent());
        else
            clipboard->setText(arguments[1]);
        QObject::connect(clipboard, &QClipboard::dataChanged, &app, [clipboard] {
            if (!clipboard->ownsClipboard())
                QApplication::quit();
        });
        say(QStringLiteral("owner"));
        return app.exec();
    }
    if (arguments.size() == 2 && arguments[0] == u"--grab") {
        QScreen* screen = QApplication::primaryScreen();
        return screen && screen->grabWindow(0).save(arguments[1], "PNG") ? 0 : 1;
    }
    QApplication::setApplicationName(arguments.value(0, QStringLiteral("kestrune-test-editor")));
    QLineEdit editor;
    editor.setWindowTitle(QStringLiteral("Kestrune test editor"));
    editor.resize(600, 40);
    QObject::connect(&editor, &QLineEdit::textChanged, [](const QString& text) { say(text); });
    QObject::connect(&app, &QApplication::focusChanged, [&editor](QWidget*, QWidget* now) {
        if (now == &editor)
            say(QStringLiteral("ready"));
    });
    editor.show();
    editor.activateWindow();
    return app.exec();
}
