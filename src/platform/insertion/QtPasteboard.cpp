#include "platform/insertion/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kestrune::platform {

PasteboardSnapshot QtPasteboard::snapshot() const
{
    return PasteboardSnapshot::capture(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
}

void QtPasteboard::restore(const PasteboardSnapshot& snapshot)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    if (std::unique_ptr<QMimeData> data = snapshot.toMimeData())
        clipboard->setMimeData(data.release(), QClipboard::Clipboard);
}

void QtPasteboard::setText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
}

bool QtPasteboard::stillHolds(const QString& text) const
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard->ownsClipboard() && clipboard->text(QClipboard::Clipboard) == text;
}

bool QtPasteboard::replaceWithPlainText(const QString& text)
{
    setText(text);
    return stillHolds(text);
}

} // namespace kestrune::platform
