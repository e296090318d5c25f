#include "core/catalog/TranscriptionSource.h"

namespace kestrune {

QString TranscriptionSource::rawValue() const
{
    static constexpr std::array<const char16_t*, 3> values{u"onDevice", u"remote", u"cloud"};
    return QString::fromUtf16(entry(values));
}

QString TranscriptionSource::displayName() const
{
    static constexpr std::array<const char16_t*, 3> names{
        u"On this computer (free, local speech)", u"Cloud API (your own key)",
        u"Kestrune Cloud (subscription)"};
    return QString::fromUtf16(entry(names));
}

} // namespace kestrune
