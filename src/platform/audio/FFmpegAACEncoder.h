#pragma once

#include "core/speech/AACEncoder.h"

namespace kestrune::platform {

// AAC-LC through FFmpeg's native "aac" encoder, muxed as .m4a in memory, in a library loaded on
// the first encoding (plugins/aac).
class FFmpegAACEncoder final : public AACEncoder {
public:
    static constexpr int bitRate = 32000;

    std::optional<QByteArray> encode(std::span<const float> samples, double sampleRate) const override;
};

} // namespace kestrune::platform
