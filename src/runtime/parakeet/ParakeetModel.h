#pragma once

#include "runtime/ggml/ParakeetFile.h"
#include "runtime/parakeet/ConformerEncoder.h"
#include "runtime/parakeet/FilterbankFeatures.h"
#include "runtime/parakeet/Joint.h"
#include "runtime/parakeet/Predictor.h"
#include "runtime/parakeet/TdtGreedyDecoder.h"
#include "runtime/parakeet/Vocabulary.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kestrune::runtime::parakeet {

struct Transcript {
    std::vector<DecodedToken> tokens;
    std::string text;

    std::vector<int> ids() const;
};

// How a long recording is cut into overlapping windows, in encoder frames (80 ms each). Each
// window decodes its centre frames and sees up to `context` frames on either side, so that the
// encoder output over the centre is what one pass over the whole recording would give, while
// memory and the attention's cost stay those of one window.
struct LongAudioOptions {
    std::int64_t wholeRecordingSamples = 30 * sampleRate; // recordings up to this are one pass
    std::int64_t centreFrames = 250;                      // 20 s
    std::int64_t contextFrames = 62;                      // 5 s

    // The windows for a recording of `samples` samples; empty when it is one pass.
    struct Window {
        std::int64_t first, centreBegin, centreEnd, end; // encoder frames, first ≤ centre ≤ end
    };
    std::vector<Window> windows(std::int64_t validFrames) const;
};

// A Parakeet-TDT model (FastConformer encoder, LSTM predictor, joint with durations) loaded from
// the ggml Parakeet container, computing as NeMo does. Weights of the large layers stay in the
// model's bytes in their stored types. Immutable after loading: several transcriptions may
// run at once on different threads.
class ParakeetModel {
public:
    // Throws ModelFileError for a file that is malformed or does not describe a model we run.
    // precision decides how the encoder's large products multiply (see Precision).
    explicit ParakeetModel(ParakeetFile file, Precision precision = Precision::exact);
    static ParakeetModel load(const std::filesystem::path& path, Precision precision = Precision::exact);

    const ParakeetHParams& hparams() const { return file_.hparams(); }
    const Vocabulary& vocabulary() const { return vocabulary_; }
    int blank() const { return hparams().nVocab; }

    // The stages, one pass over the whole input (for tests and dumps).
    Features features(std::span<const float> samples) const;
    FrameSequence preEncode(const Features& features) const;
    FrameSequence encode(const Features& features) const;
    std::vector<DecodedToken> decode(const FrameSequence& encoded,
                                     const std::function<void(const JointStep&)>& onJointStep = {}) const;

    // 16 kHz mono samples to text; recordings longer than options.wholeRecordingSamples go
    // through overlapping windows. progress, when given, receives the fraction done after each
    // window.
    Transcript transcribe(std::span<const float> samples, const LongAudioOptions& options = {},
                          const std::function<void(double)>& progress = {}) const;

    // Runs a short silent recording through every stage, so that the first real transcription
    // finds the weights paged in and the matrix kernels generated.
    void warmUp() const;

private:
    TdtGreedyDecoder makeDecoder() const;
    FrameSequence projected(const FrameSequence& encoded, std::int64_t first, std::int64_t end) const;

    ParakeetFile file_;
    FilterbankFeatures features_;
    ConformerEncoder encoder_;
    Predictor predictor_;
    Joint joint_;
    Vocabulary vocabulary_;
};

} // namespace kestrune::runtime::parakeet
