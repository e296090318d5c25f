#pragma once

#include <span>
#include <vector>

namespace kestrune::runtime::whisper {

// An autoregressive source of next-token logits over one window of audio: the model's decoder
// with its key/value cache, or a scripted one in tests.
class TokenDecoder {
public:
    virtual ~TokenDecoder() = default;
    // Appends tokens to the sequence and returns the logits that follow the last of them.
    virtual std::vector<float> feed(std::span<const int> tokens) = 0;
    // Forgets the tokens fed so far.
    virtual void reset() = 0;
};

} // namespace kestrune::runtime::whisper
