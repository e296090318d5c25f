#pragma once

namespace kestrune {

// The colours presenters ask for; the views map them onto the HUD palette or the desktop palette.
enum class Tone {
    // desktop palette
    primary,
    secondary,
    green,
    orange,
    red,
    accent,
    // HUD palette
    bone,
    slate,
    signal,
    ember,
    veil,
};

} // namespace kestrune
