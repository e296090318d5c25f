#pragma once

#include "runtime/whisper/TokenDecoder.h"
#include "runtime/whisper/WhisperModel.h"

namespace kestrune::runtime::whisper {

// The model's own decoder over one encoded window, with its key/value cache.
class ModelTokenDecoder final : public TokenDecoder {
public:
    ModelTokenDecoder(const WhisperModel& model, const EncodedAudio& audio) : decoder_(model, audio) {}
    std::vector<float> feed(std::span<const int> tokens) override { return decoder_.feed(tokens); }
    void reset() override { decoder_.reset(); }

private:
    WhisperModel::Decoder decoder_;
};

} // namespace kestrune::runtime::whisper
