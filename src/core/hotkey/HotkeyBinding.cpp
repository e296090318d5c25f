#include "core/hotkey/HotkeyBinding.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace kestrune {

namespace {

const QString keyCodeKey = QStringLiteral("keyCode");
const QString modifierMaskKey = QStringLiteral("modifierMask");
const QString displayNameKey = QStringLiteral("displayName");

// X11 modifier bits: Control = ControlMask, Alt = Mod1Mask, Super = Mod4Mask.
constexpr std::uint64_t controlMask = 0x04;
constexpr std::uint64_t mod1Mask = 0x08;
constexpr std::uint64_t mod4Mask = 0x40;

// Largest whole number a JSON number (a double) holds exactly.
constexpr double largestExactInteger = 9007199254740992.0;

std::optional<std::uint64_t> wholeNumber(const QJsonValue& value, double maximum)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number > maximum || std::trunc(number) != number)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

} // namespace

QJsonObject HotkeyBinding::toJson() const
{
    QJsonObject object{{keyCodeKey, int(keyCode)}, {displayNameKey, displayName}};
    if (modifierMask)
        object.insert(modifierMaskKey, double(*modifierMask));
    return object;
}

std::expected<HotkeyBinding, QString> HotkeyBinding::fromJson(const QJsonObject& json)
{
    const auto keyCode = wholeNumber(json.value(keyCodeKey), std::numeric_limits<std::uint16_t>::max());
    if (!keyCode)
        return std::unexpected(QStringLiteral("\"keyCode\" is missing or not a key code"));
    const QJsonValue name = json.value(displayNameKey);
    if (!name.isString())
        return std::unexpected(QStringLiteral("\"displayName\" is missing or not a string"));
    HotkeyBinding binding{std::uint16_t(*keyCode), std::nullopt, name.toString()};
    const QJsonValue mask = json.value(modifierMaskKey);
    if (!mask.isUndefined() && !mask.isNull()) {
        binding.modifierMask = wholeNumber(mask, largestExactInteger);
        if (!binding.modifierMask)
            return std::unexpected(QStringLiteral("\"modifierMask\" is not a mask"));
    }
    return binding;
}

const HotkeyBinding& HotkeyBinding::rightControlKey()
{
    return presets()[0];
}

const HotkeyBinding& HotkeyBinding::rightAltKey()
{
    return presets()[1];
}

const HotkeyBinding& HotkeyBinding::rightSuperKey()
{
    return presets()[2];
}

const HotkeyBinding& HotkeyBinding::leftAltKey()
{
    return presets()[3];
}

const HotkeyBinding& HotkeyBinding::menuKey()
{
    return presets()[4];
}

const HotkeyBinding& HotkeyBinding::f13Key()
{
    return presets()[5];
}

const std::array<HotkeyBinding, 6>& HotkeyBinding::presets()
{
    static const std::array<HotkeyBinding, 6> bindings{{
        {97, controlMask, QStringLiteral("Right Ctrl")}, // KEY_RIGHTCTRL
        {100, mod1Mask, QStringLiteral("Right Alt")},    // KEY_RIGHTALT
        {126, mod4Mask, QStringLiteral("Right Super")},  // KEY_RIGHTMETA
        {56, mod1Mask, QStringLiteral("Left Alt")},      // KEY_LEFTALT
        {127, std::nullopt, QStringLiteral("Menu")},     // KEY_COMPOSE
        {183, std::nullopt, QStringLiteral("F13")},      // KEY_F13
    }};
    return bindings;
}

size_t qHash(const HotkeyBinding& binding, size_t seed) noexcept
{
    return qHashMulti(seed, binding.keyCode, binding.modifierMask.has_value(),
                      binding.modifierMask.value_or(0), binding.displayName);
}

} // namespace kestrune
