#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kestrune {

// How the shortcut is read. Stored by raw value; `allCases` is the order the pickers offer.
class HotkeyMode {
public:
    enum Value { hybrid, holdOnly, toggleOnly };

    constexpr HotkeyMode(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    QString displayName() const;
    // None for any other string; never a default.
    static std::optional<HotkeyMode> fromRawValue(QStringView raw);
    static const std::array<HotkeyMode, 3>& allCases();

private:
    Value m_value;
};

} // namespace kestrune
