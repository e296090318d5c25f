#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kestrune {

// Where speech is turned into text. Stored by raw value, which is also its identity.
class TranscriptionSource {
public:
    enum Value { onDevice, remote, cloud };

    constexpr TranscriptionSource(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const;
    // Whether the audio is sent off this computer.
    bool leavesTheMachine() const { return m_value != onDevice; }

    static std::optional<TranscriptionSource> fromRawValue(QStringView raw);
    static const std::array<TranscriptionSource, 3>& allCases();

private:
    Value m_value;
};

} // namespace kestrune
