#pragma once

#include "core/Error.h"

namespace kestrune::platform {

// Why a recording could not start.
class AudioRecorderError final : public Error {
public:
    enum class Kind { converterUnavailable, engineFailed, microphoneDenied, noInputDevice };

    // "Cannot convert audio from 44100.0Hz to 16kHz mono."
    static AudioRecorderError converterUnavailable(double sampleRate);
    // "Audio engine failed: " + the sound server's description of the failure.
    static AudioRecorderError engineFailed(const QString& reason);
    static AudioRecorderError microphoneDenied();
    // "No audio input device available."
    static AudioRecorderError noInputDevice();

    Kind kind() const { return m_kind; }

private:
    AudioRecorderError(Kind kind, const QString& description) : Error(description), m_kind(kind) { }

    Kind m_kind;
};

} // namespace kestrune::platform
