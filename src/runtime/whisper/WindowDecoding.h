#pragma once

#include "runtime/whisper/DecodingOptions.h"
#include "runtime/whisper/TokenDecoder.h"
#include "runtime/whisper/Tokenizer.h"

#include <string>
#include <vector>

namespace kestrune::runtime::whisper {

// How the last pass over a window ended.
enum class PassResult {
    accepted, // every gate passed
    fallback, // a gate failed (after the last temperature this pass's text is kept anyway)
    silence,  // no speech: the window yields no text
};

const char* passResultName(PassResult result);

// What decoding one window produced: the statistics are those of the last pass made.
struct WindowTranscript {
    // Sampled text tokens, without special tokens.
    std::vector<int> tokens;
    // Their text (empty for silence), trimmed.
    std::string text;
    std::string language;
    double temperature = 0;
    double avgLogprob = 0;
    double firstTokenLogprob = 0;
    double noSpeechProb = 0;
    double compressionRatio = 0;
    PassResult result = PassResult::accepted;
    // Every temperature tried, in order.
    std::vector<double> passes;
};

// Decodes one window at rising temperatures until a pass passes the quality gates of `options`
// (see DecodingOptions), starting each pass afresh from the prompt and the start-of-transcript
// sequence for `language` (a code the tokenizer knows; ignored by English-only models).
// `textContext` is the model's token context: a pass samples at most options.sampleLength tokens
// (default textContext / 2) and stops once the whole sequence exceeds the context.
class WindowDecoder {
public:
    WindowDecoder(const Tokenizer& tokenizer, int textContext);

    WindowTranscript decode(TokenDecoder& decoder, const std::string& language, const DecodingOptions& options) const;

    // The code of the most likely language after the start-of-transcript token.
    std::string detectLanguage(TokenDecoder& decoder) const;

private:
    struct Pass;

    Pass runPass(TokenDecoder& decoder, const std::vector<int>& initial, std::size_t sotIndex, double temperature,
                 int sampleLength, const DecodingOptions& options, class TokenSampler& sampler) const;

    const Tokenizer& tokenizer_;
    int textContext_;
    std::vector<int> suppressed_;
};

} // namespace kestrune::runtime::whisper
