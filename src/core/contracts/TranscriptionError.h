#pragma once

#include "core/Error.h"

namespace kestrune {

// Why an engine could not produce a transcript.
class TranscriptionError final : public Error {
public:
    enum class Kind { failed, modelNotLoaded };

    // "Transcription failed: " followed by `message` (the user-facing reason).
    static TranscriptionError failed(const QString& message);
    // "Speech model is not loaded yet."
    static TranscriptionError modelNotLoaded();

    Kind kind() const { return m_kind; }
    // The reason carried by `failed`; empty for `modelNotLoaded`.
    const QString& message() const { return m_message; }

    friend bool operator==(const TranscriptionError& a, const TranscriptionError& b)
    {
        return a.m_kind == b.m_kind && a.m_message == b.m_message;
    }

private:
    TranscriptionError(Kind kind, QString message, const QString& description);

    Kind m_kind;
    QString m_message;
};

} // namespace kestrune
