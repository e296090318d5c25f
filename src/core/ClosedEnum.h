#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace kestrune {

// Base of the closed enumerations that are stored by a string raw value. `Value` is a plain enum
// whose N cases run from 0; the derived type brings them into scope (`using enum`), so that
// `HotkeyMode::hybrid` is a case and a `switch` over a value works. The derived type supplies
// `rawValue()`.
template <typename Derived, typename Value, std::size_t N>
class ClosedEnum {
public:
    constexpr ClosedEnum(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // Every case in declaration order.
    static constexpr std::array<Derived, N> allCases()
    {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<Derived, N>{Derived(Value(I))...};
        }(std::make_index_sequence<N>{});
    }

    // The case whose raw value is exactly `raw`; none for any other string, never a default.
    static std::optional<Derived> fromRawValue(QStringView raw)
    {
        for (const Derived candidate : allCases()) {
            if (candidate.rawValue() == raw)
                return candidate;
        }
        return std::nullopt;
    }

protected:
    // The entry for this case in a table indexed by the cases.
    template <typename T>
    const T& entry(const std::array<T, N>& table) const
    {
        return table[std::size_t(m_value)];
    }

    Value m_value;
};

} // namespace kestrune
