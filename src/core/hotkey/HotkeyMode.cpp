#include "core/hotkey/HotkeyMode.h"

namespace kestrune {

QString HotkeyMode::rawValue() const
{
    static constexpr std::array<const char16_t*, 3> values{u"hybrid", u"holdOnly", u"toggleOnly"};
    return QString::fromUtf16(entry(values));
}

QString HotkeyMode::displayName() const
{
    static constexpr std::array<const char16_t*, 3> names{
        u"Hold or tap (recommended)", u"Hold to talk", u"Tap to toggle"};
    return QString::fromUtf16(entry(names));
}

} // namespace kestrune
