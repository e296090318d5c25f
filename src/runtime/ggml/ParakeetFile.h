#pragma once

#include "runtime/ggml/GgmlContainer.h"
#include "runtime/ggml/ModelBytes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::runtime {

struct ParakeetHParams {
    std::int32_t nVocab = 0;
    std::int32_t nAudioCtx = 0;
    std::int32_t nAudioState = 0;
    std::int32_t nAudioHead = 0;
    std::int32_t nAudioLayer = 0;
    std::int32_t nMels = 0;
    std::int32_t ftype = 0;
    std::int32_t nFft = 0;
    std::int32_t subsamplingFactor = 0;
    std::int32_t nSubsamplingChannels = 0;
    std::int32_t nConvKernel = 0;
    std::int32_t nPredDim = 0;
    std::int32_t nPredLayers = 0;
    std::int32_t nTdtDurations = 0;
    std::int32_t nMaxTokens = 0;
};

// A Parakeet-TDT model in the ggml container: hyper-parameters, mel bank, analysis window, TDT
// durations, the sentence-piece vocabulary and the tensors with their NeMo names. Opening checks
// every section against the file and the shapes of the encoder, predictor and joint tensors
// against the hyper-parameters.
class ParakeetFile {
public:
    static ParakeetFile open(const std::filesystem::path& path);
    static ParakeetFile parse(std::shared_ptr<const ModelBytes> bytes);

    const ParakeetHParams& hparams() const { return hparams_; }
    // Row-major [nMels][nFft / 2 + 1].
    const std::vector<float>& melFilters() const { return melFilters_; }
    const std::vector<float>& window() const { return window_; }
    const std::vector<std::uint32_t>& durations() const { return durations_; }
    // The pieces; the blank token (id nVocab) is not stored.
    const std::vector<std::string>& vocabulary() const { return vocabulary_; }
    const TensorTable& tensors() const { return tensors_; }

private:
    std::shared_ptr<const ModelBytes> bytes_;
    ParakeetHParams hparams_;
    std::vector<float> melFilters_;
    std::vector<float> window_;
    std::vector<std::uint32_t> durations_;
    std::vector<std::string> vocabulary_;
    TensorTable tensors_;
};

} // namespace kestrune::runtime
