#pragma once

#include "core/ClosedEnum.h"

namespace kestrune {

enum class HotkeyModeCase { hybrid, holdOnly, toggleOnly };

// How the shortcut is read. Stored by raw value; `allCases` is the order the pickers offer.
class HotkeyMode : public ClosedEnum<HotkeyMode, HotkeyModeCase, 3> {
public:
    using enum HotkeyModeCase;
    using ClosedEnum::ClosedEnum;

    QString rawValue() const;
    QString displayName() const;
};

} // namespace kestrune
