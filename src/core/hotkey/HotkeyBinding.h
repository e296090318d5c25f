#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

namespace kestrune {

// The configured shortcut: one key, by its evdev code (an X11 keycode is this plus 8).
// `modifierMask` is the X11 modifier bit of a modifier key and absent for an ordinary key; every
// key is tracked by its own press and release, the mask only tells modifiers apart.
//
// JSON (as the settings keep it): {"keyCode": number, "modifierMask": number (left out when
// absent), "displayName": string}.
struct HotkeyBinding {
    std::uint16_t keyCode = 0;
    std::optional<std::uint64_t> modifierMask;
    QString displayName;

    std::uint16_t id() const { return keyCode; }
    bool isModifier() const { return modifierMask.has_value(); }

    QJsonObject toJson() const;
    // Requires "keyCode" and "displayName"; reads "modifierMask" when present. Numbers must be
    // whole and in range.
    static std::expected<HotkeyBinding, QString> fromJson(const QJsonObject& json);

    static const HotkeyBinding& rightControlKey();
    static const HotkeyBinding& rightAltKey();
    static const HotkeyBinding& rightSuperKey();
    static const HotkeyBinding& leftAltKey();
    static const HotkeyBinding& menuKey();
    static const HotkeyBinding& f13Key();
    // The settings' default: Right Ctrl, since a lone Super press opens the desktop overview.
    static const HotkeyBinding& defaultBinding() { return rightControlKey(); }
    // The bindings the shortcut pickers offer, in order.
    static const std::array<HotkeyBinding, 6>& presets();

    friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

size_t qHash(const HotkeyBinding& binding, size_t seed = 0) noexcept;

} // namespace kestrune
