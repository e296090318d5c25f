#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::runtime::whisper {

// How a window of audio is decoded. The defaults are the reference implementation's transcription
// defaults without timestamps, greedy first and sampling among the top 5 tokens on fallback.
struct DecodingOptions {
    // The language to transcribe; absent: detected from the first window (multilingual models).
    // English-only models always transcribe English.
    std::optional<std::string> language;
    // The first pass's temperature; each fallback pass adds the increment.
    double temperature = 0.0;
    double temperatureIncrement = 0.2;
    int temperatureFallbackCount = 5;
    // At temperatures above 0 the next token is drawn among this many most likely ones.
    int topK = 5;
    // The most tokens one pass samples; 0: half the model's text context.
    int sampleLength = 0;
    // Text that conditions the decoder (after <|startofprev|>); at most its last
    // textContext / 2 − 1 tokens are used.
    std::vector<int> promptTokens;

    // Quality gates: a pass that fails one is decoded again at the next temperature.
    // Text that compresses better than this is repetitive.
    std::optional<double> compressionRatioThreshold = 2.4;
    // The average log-probability of the sampled tokens must reach this.
    std::optional<double> logProbThreshold = -1.0;
    // The first sampled token's log-probability must reach this.
    std::optional<double> firstTokenLogProbThreshold = -1.5;
    // A window whose no-speech probability exceeds this while its log-probability gate fails is
    // silence: it yields no text and no fallback.
    std::optional<double> noSpeechThreshold = 0.9;

    // The sampling generator's seed, so that a decode can be repeated exactly.
    std::uint64_t seed = 0;

    // The options with the compression, log-probability and no-speech gates switched off (the
    // first-token gate stays).
    DecodingOptions relaxed() const
    {
        DecodingOptions options = *this;
        options.compressionRatioThreshold.reset();
        options.logProbThreshold.reset();
        options.noSpeechThreshold.reset();
        return options;
    }
};

} // namespace kestrune::runtime::whisper
