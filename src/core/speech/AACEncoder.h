#pragma once

#include <QByteArray>

#include <optional>
#include <span>

namespace kestrune {

// Encodes mono float samples as AAC in an MPEG-4 (.m4a) file at 32 kbit/s. The engines that
// upload audio receive one; the platform library supplies the implementation.
class AACEncoder {
public:
    virtual ~AACEncoder() = default;
    // The file's bytes, or nothing when the samples are empty or cannot be encoded (the reason
    // is logged). Safe to call from any thread.
    virtual std::optional<QByteArray> encode(std::span<const float> samples, double sampleRate) const = 0;
};

} // namespace kestrune
