#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace kestrune::test {

// Renders `widget` (laid out at its size) to an image on a background colour.
QImage render(QWidget& widget, const QColor& background = Qt::transparent);

// How far two pictures of the same window are apart, robust to how a font's glyphs come out on
// another machine: both are shrunk to blocks of 4 × 4 pixels (averaged), and a block differs when a
// channel moved by more than 24 of 255. Returns the share of differing blocks, or 1 when the sizes
// differ by more than a few pixels.
double difference(const QImage& actual, const QImage& reference);

// Compares with the checked-in reference `name`.png (tests/screenshots), allowing 2 % of the blocks
// to differ; the picture is always written to $KESTRUNE_SCREENSHOT_DIR (default: the build's
// screenshots folder) for a person to look at. KESTRUNE_UPDATE_SCREENSHOTS=1 rewrites the reference.
void expectMatchesReference(const QImage& image, const QString& name);

// Writes the whole screen, other programs' windows included, as `name`.png to the same folder, for
// a person to look at; nothing is compared.
void saveScreen(const QString& name);

} // namespace kestrune::test
