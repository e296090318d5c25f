#include "core/voice/VoiceFilterError.h"

namespace kestrune {

VoiceFilterError VoiceFilterError::notReady()
{
    return {Kind::notReady, QStringLiteral("Voice filter model is not loaded yet.")};
}

VoiceFilterError VoiceFilterError::sampleTooShort()
{
    return {Kind::sampleTooShort, QStringLiteral("That recording was too short to learn a voice from.")};
}

VoiceFilterError VoiceFilterError::enrolledWithAnotherModel()
{
    return {Kind::enrolledWithAnotherModel,
            QStringLiteral("Your voice sample was made with another voice model. Record your voice again.")};
}

} // namespace kestrune
