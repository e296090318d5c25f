#include "app/look/Palette.h"

namespace kestrune {

QColor Palette::withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

bool Palette::isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor Palette::color(Tone tone, const QPalette& palette)
{
    const bool dark = isDark(palette);
    switch (tone) {
    case Tone::primary:
        return palette.color(QPalette::WindowText);
    case Tone::secondary:
        return withOpacity(palette.color(QPalette::WindowText), 0.62);
    case Tone::green:
        return dark ? QColor(0x4a, 0xd0, 0x6a) : QColor(0x1f, 0x8a, 0x3a);
    case Tone::orange:
        return dark ? QColor(0xff, 0xa8, 0x3c) : QColor(0xc2, 0x5e, 0x00);
    case Tone::red:
        return dark ? QColor(0xff, 0x5f, 0x57) : QColor(0xc4, 0x28, 0x1c);
    case Tone::accent:
        return palette.color(QPalette::Highlight);
    case Tone::bone:
        return bone();
    case Tone::slate:
        return slate();
    case Tone::signal:
        return signal();
    case Tone::ember:
        return ember();
    case Tone::veil:
        return veil();
    }
    return palette.color(QPalette::WindowText);
}

} // namespace kestrune
