#include "core/hotkey/HotkeyMode.h"

#include "core/RawValue.h"

namespace kestrune {

QString HotkeyMode::rawValue() const
{
    switch (m_value) {
    case hybrid: return QStringLiteral("hybrid");
    case holdOnly: return QStringLiteral("holdOnly");
    case toggleOnly: return QStringLiteral("toggleOnly");
    }
    return {};
}

QString HotkeyMode::displayName() const
{
    switch (m_value) {
    case hybrid: return QStringLiteral("Hold or tap (recommended)");
    case holdOnly: return QStringLiteral("Hold to talk");
    case toggleOnly: return QStringLiteral("Tap to toggle");
    }
    return {};
}

std::optional<HotkeyMode> HotkeyMode::fromRawValue(QStringView raw)
{
    return caseWithRawValue(allCases(), raw);
}

const std::array<HotkeyMode, 3>& HotkeyMode::allCases()
{
    static const std::array<HotkeyMode, 3> cases{hybrid, holdOnly, toggleOnly};
    return cases;
}

} // namespace kestrune
