#pragma once

#include "core/async/Task.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// A speech recognizer. Engines report load progress through the state callback they were built
// with (a function taking a SpeechModelLoadState), never through `prepare()`.
class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;

    // Makes the engine ready: on-device engines fetch (if needed) and load their model; network
    // engines only check their configuration. Throws on failure.
    virtual Task<> prepare() = 0;
    // `samples`: mono float at whisperSampleRate, nominally -1...1. `prompt`: a hint built from the
    // user's terms, ignored by engines that cannot use one. Returns normalised text (see
    // normalizeTranscript); "" means no speech was recognised. Throws TranscriptionError (or a
    // transport error).
    virtual Task<QString> transcribe(std::vector<float> samples, std::optional<QString> prompt) = 0;
    // Releases the model and stops background work; never throws. Does nothing unless overridden.
    virtual Task<> shutdown();
};

} // namespace kestrune
