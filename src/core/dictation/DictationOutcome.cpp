#include "core/dictation/DictationOutcome.h"

#include "core/RawValue.h"

namespace kestrune {

QString DictationOutcome::rawValue() const
{
    switch (m_value) {
    case inserted: return QStringLiteral("inserted");
    case insertedWithoutCleanup: return QStringLiteral("insertedWithoutCleanup");
    case tooShort: return QStringLiteral("tooShort");
    case silence: return QStringLiteral("silence");
    case transcriptionFailed: return QStringLiteral("transcriptionFailed");
    case microphoneUnavailable: return QStringLiteral("microphoneUnavailable");
    case modelNotReady: return QStringLiteral("modelNotReady");
    case insertionUnverified: return QStringLiteral("insertionUnverified");
    case recovered: return QStringLiteral("recovered");
    }
    return {};
}

std::optional<DictationOutcome> DictationOutcome::fromRawValue(QStringView raw)
{
    return caseWithRawValue(allCases(), raw);
}

const std::array<DictationOutcome, 9>& DictationOutcome::allCases()
{
    static const std::array<DictationOutcome, 9> cases{
        inserted, insertedWithoutCleanup, tooShort, silence, transcriptionFailed,
        microphoneUnavailable, modelNotReady, insertionUnverified, recovered};
    return cases;
}

} // namespace kestrune
