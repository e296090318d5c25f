#pragma once

#include "core/ClosedEnum.h"

namespace kestrune {

enum class TranscriptionSourceCase { onDevice, remote, cloud };

// Where speech is turned into text. Stored by raw value, which is also its identity.
class TranscriptionSource : public ClosedEnum<TranscriptionSource, TranscriptionSourceCase, 3> {
public:
    using enum TranscriptionSourceCase;
    using ClosedEnum::ClosedEnum;

    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const;
    // Whether the audio is sent off this computer.
    bool leavesTheMachine() const { return m_value != onDevice; }
};

} // namespace kestrune
