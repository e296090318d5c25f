#include "core/contracts/TranscriptionError.h"

namespace kestrune {

TranscriptionError::TranscriptionError(Kind kind, QString message, const QString& description)
    : Error(description), m_kind(kind), m_message(std::move(message))
{
}

TranscriptionError TranscriptionError::failed(const QString& message)
{
    return {Kind::failed, message, QStringLiteral("Transcription failed: ") + message};
}

TranscriptionError TranscriptionError::modelNotLoaded()
{
    return {Kind::modelNotLoaded, {}, QStringLiteral("Speech model is not loaded yet.")};
}

} // namespace kestrune
