#include "runtime/parakeet/ConformerEncoder.h"

namespace kestrune::runtime::parakeet {

ConformerEncoder::ConformerEncoder(const ParakeetFile& file, Precision precision)
    : subsampling_(file.tensors(), file.hparams().subsamplingFactor, file.hparams().nMels)
    , precision_(precision)
{
    const ParakeetHParams& h = file.hparams();
    layers_.reserve(static_cast<std::size_t>(h.nAudioLayer));
    for (int i = 0; i < h.nAudioLayer; ++i)
        layers_.emplace_back(file.tensors(), i, h.nAudioHead, h.nConvKernel);
}

void ConformerEncoder::runLayers(FrameSequence& frames) const
{
    if (frames.frames == 0)
        return;
    const auto positions = relativePositions(frames.frames, frames.width);
    LayerScratch scratch;
    for (const ConformerLayer& layer : layers_)
        layer.forward(frames.values.data(), frames.frames, frames.validFrames, positions.data(), scratch, precision_);
}

FrameSequence ConformerEncoder::encode(const FeatureWindow& features) const
{
    FrameSequence frames = preEncode(features);
    runLayers(frames);
    return frames;
}

} // namespace kestrune::runtime::parakeet
