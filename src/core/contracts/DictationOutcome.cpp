#include "core/contracts/DictationOutcome.h"

namespace kestrune {

QString DictationOutcome::rawValue() const
{
    static constexpr std::array<const char16_t*, 9> values{
        u"inserted",      u"insertedWithoutCleanup", u"tooShort",
        u"silence",       u"transcriptionFailed",    u"microphoneUnavailable",
        u"modelNotReady", u"insertionUnverified",    u"recovered"};
    return QString::fromUtf16(entry(values));
}

} // namespace kestrune
