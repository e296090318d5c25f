#pragma once

#include "core/ClosedEnum.h"

namespace kestrune {

enum class DictationOutcomeCase {
    inserted,
    insertedWithoutCleanup,
    tooShort,
    silence,
    transcriptionFailed,
    microphoneUnavailable, // never written; accepted when reading
    modelNotReady,
    insertionUnverified, // never written; accepted when reading
    recovered,
};

// How a dictation ended; stored in the history by its raw value, which equals the case name.
class DictationOutcome : public ClosedEnum<DictationOutcome, DictationOutcomeCase, 9> {
public:
    using enum DictationOutcomeCase;
    using ClosedEnum::ClosedEnum;

    QString rawValue() const;
};

} // namespace kestrune
