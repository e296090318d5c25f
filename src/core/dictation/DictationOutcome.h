#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kestrune {

// How a dictation ended; stored in the history by its raw value, which equals the case name.
class DictationOutcome {
public:
    enum Value {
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

    constexpr DictationOutcome(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    // None for any string that is not exactly a raw value.
    static std::optional<DictationOutcome> fromRawValue(QStringView raw);
    static const std::array<DictationOutcome, 9>& allCases();

private:
    Value m_value;
};

} // namespace kestrune
