#pragma once

class QWidget;

namespace kestrune {

// Tab moves through the widgets under `root` in the order their layouts show them (top to bottom,
// then left to right), whatever order they were created in: pages that rebuild a part of
// themselves would otherwise send the keyboard to the rebuilt part last.
void orderFocusByLayout(QWidget* root);
// The first widget under `root` that Tab would reach; null when there is none.
QWidget* firstFocusable(QWidget* root);

} // namespace kestrune
