#pragma once

#include "core/Error.h"

namespace kestrune {

class VoiceFilterError final : public Error {
public:
    enum class Kind { notReady, sampleTooShort, enrolledWithAnotherModel };

    // "Voice filter model is not loaded yet."
    static VoiceFilterError notReady();
    // "That recording was too short to learn a voice from."
    static VoiceFilterError sampleTooShort();
    // The stored voice sample was turned into an embedding by another speaker model than the one
    // loaded now: the two do not compare, so the user has to record it again.
    static VoiceFilterError enrolledWithAnotherModel();

    Kind kind() const { return m_kind; }
    friend bool operator==(const VoiceFilterError& a, const VoiceFilterError& b) { return a.m_kind == b.m_kind; }

private:
    VoiceFilterError(Kind kind, QString description) : Error(std::move(description)), m_kind(kind) {}

    Kind m_kind;
};

inline std::size_t qHash(const VoiceFilterError& error, std::size_t seed = 0)
{
    return seed ^ static_cast<std::size_t>(error.kind());
}

} // namespace kestrune
