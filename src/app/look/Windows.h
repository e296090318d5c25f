#pragma once

class QWidget;

namespace kestrune {

// Puts `content` edge to edge into a new `window` and centres the window on its screen.
void fillWindow(QWidget* window, QWidget* content);
// Centres the window on its screen.
void centerOnScreen(QWidget* window);
// Shows the window on top and gives it the keyboard focus.
void bringToFront(QWidget* window);

} // namespace kestrune
