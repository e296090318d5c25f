#pragma once

#include <QStringView>

#include <optional>
#include <ranges>

namespace kestrune {

// The case of a closed enumeration whose raw value is `raw`, or none. Exact, case-sensitive.
template <typename Cases>
auto caseWithRawValue(const Cases& cases, QStringView raw)
    -> std::optional<std::ranges::range_value_t<Cases>>
{
    for (const auto& candidate : cases) {
        if (candidate.rawValue() == raw)
            return candidate;
    }
    return std::nullopt;
}

} // namespace kestrune
