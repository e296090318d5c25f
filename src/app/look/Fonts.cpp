#include "app/look/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace kestrune {

namespace {

// Qt sizes fonts in points at 96 logical dots per inch.
constexpr double pointsPerPixel = 72.0 / 96.0;

QFont sized(QFont font, double pixels, QFont::Weight weight)
{
    font.setPointSizeF(pixels * pointsPerPixel);
    font.setWeight(weight);
    return font;
}

// The desktop font's size in device-independent pixels.
double basePixels()
{
    const QFont font = QGuiApplication::font();
    return font.pointSizeF() > 0 ? font.pointSizeF() / pointsPerPixel : font.pixelSize();
}

QFont relative(double delta, QFont::Weight weight)
{
    return sized(QGuiApplication::font(), basePixels() + delta, weight);
}

QFont monospaced(double pixels, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    return sized(font, pixels, weight);
}

} // namespace

QFont Fonts::hudLabel()
{
    QFont font = monospaced(9.5, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    return font;
}

QFont Fonts::hudTimer()
{
    return monospaced(11, QFont::Medium);
}

QFont Fonts::system(double size, QFont::Weight weight)
{
    return sized(QGuiApplication::font(), size, weight);
}

QFont Fonts::callout()
{
    return relative(-1, QFont::Normal);
}

QFont Fonts::caption()
{
    return relative(-2, QFont::Normal);
}

QFont Fonts::caption2Bold()
{
    QFont font = relative(-3, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
}

QFont Fonts::headline()
{
    return relative(0, QFont::DemiBold);
}

QFont Fonts::title3Bold()
{
    return relative(4, QFont::Bold);
}

QFont Fonts::title2Bold()
{
    return relative(6, QFont::Bold);
}

QFont Fonts::largeTitle()
{
    return relative(13, QFont::Bold);
}

} // namespace kestrune
