#include "app/look/Windows.h"

#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace kestrune {

void fillWindow(QWidget* window, QWidget* content)
{
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    centerOnScreen(window);
}

void centerOnScreen(QWidget* window)
{
    if (const QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

void bringToFront(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace kestrune
