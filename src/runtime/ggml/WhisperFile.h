#pragma once

#include "runtime/ggml/GgmlContainer.h"
#include "runtime/ggml/ModelBytes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::runtime {

struct WhisperHParams {
    std::int32_t nVocab = 0;
    std::int32_t nAudioCtx = 0;
    std::int32_t nAudioState = 0;
    std::int32_t nAudioHead = 0;
    std::int32_t nAudioLayer = 0;
    std::int32_t nTextCtx = 0;
    std::int32_t nTextState = 0;
    std::int32_t nTextHead = 0;
    std::int32_t nTextLayer = 0;
    std::int32_t nMels = 0;
    std::int32_t ftype = 0;
};

// A Whisper model in the ggml container, loaded (see ModelBytes) and fully validated on open: the
// hyper-parameters, the mel filter bank, the vocabulary and, unless the file holds no tensors at
// all ("vocabulary only"), the exact set of tensors with the shapes the hyper-parameters imply.
// Tensor views point into the loaded bytes and stay valid while this object (or a copy) lives.
class WhisperFile {
public:
    // Number of frequency bins of the mel filter bank (n_fft 400).
    static constexpr std::int32_t melFrequencyBins = 201;

    static WhisperFile open(const std::filesystem::path& path);
    static WhisperFile parse(std::shared_ptr<const ModelBytes> bytes);

    const WhisperHParams& hparams() const { return hparams_; }
    // Row-major [nMels][melFrequencyBins].
    const std::vector<float>& melFilters() const { return melFilters_; }
    const std::vector<std::string>& vocabulary() const { return vocabulary_; }
    const TensorTable& tensors() const { return tensors_; }
    // A header-and-vocabulary file: usable for tokenising, not for inference.
    bool isVocabularyOnly() const { return tensors_.empty(); }

private:
    std::shared_ptr<const ModelBytes> bytes_;
    WhisperHParams hparams_;
    std::vector<float> melFilters_;
    std::vector<std::string> vocabulary_;
    TensorTable tensors_;
};

} // namespace kestrune::runtime
