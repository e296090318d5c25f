#pragma once

#include "runtime/vad/SileroVad.h"
#include "runtime/vad/SilenceSplit.h"
#include "runtime/whisper/DecodingOptions.h"
#include "runtime/whisper/WhisperModel.h"
#include "runtime/whisper/WindowDecoding.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kestrune::runtime::whisper {

// Whole recordings through a Whisper model: recordings longer than one 30-second window are cut
// into windows (at pauses found by the voice-activity model, or every 30 s), each window is
// encoded and decoded with the fallback policy of WindowDecoder, in order. The language, when not
// given, is detected once from the first window. Transcribing does not change the recognizer, so
// it may run on several threads at once.
class WhisperRecognizer {
public:
    static constexpr std::int64_t windowSamples = chunkSamples; // 30 s

    // Maps the model file (throws ModelFileError). The voice-activity model is opened the first
    // time a recording needs cutting at pauses. `precision` is how the model multiplies.
    explicit WhisperRecognizer(const std::filesystem::path& modelFile, std::filesystem::path vadModelFile = {},
                               Precision precision = Precision::exact);

    const WhisperModel& model() const { return *model_; }
    const Tokenizer& tokenizer() const { return model_->tokenizer(); }
    // The most tokens one decoding pass samples: half the model's text context.
    int maxTokenContext() const { return model_->maxTokenContext() / 2; }

    // Runs one short inference (encoder, a prompted prefix and a few decoder steps), so that the
    // first real transcription does not pay for touching the weights and warming the kernels.
    void prewarm() const;

    // One result per window, in order. With `chunkAtSilences` a recording over 30 s is cut in
    // pauses; that needs the voice-activity model (ModelFileError when it cannot be opened).
    std::vector<WindowTranscript> transcribe(std::span<const float> samples, const DecodingOptions& options,
                                             bool chunkAtSilences) const;

    // The windows a recording is cut into.
    std::vector<vad::AudioWindow> windows(std::span<const float> samples, bool chunkAtSilences) const;

private:
    const vad::SileroVad& voiceActivity() const;

    std::unique_ptr<const WhisperModel> model_;
    WindowDecoder windowDecoder_;
    std::filesystem::path vadModelFile_;
    mutable std::mutex vadMutex_;
    mutable std::unique_ptr<const vad::SileroVad> vad_;
};

} // namespace kestrune::runtime::whisper
