#pragma once

#include "runtime/ggml/ParakeetFile.h"
#include "runtime/parakeet/ConformerLayer.h"
#include "runtime/parakeet/ConvSubsampling.h"

#include <vector>

namespace kestrune::runtime::parakeet {

// The FastConformer encoder: subsampling, then the conformer layers with relative positions
// (no input scaling). Immutable after construction; passes may run on several threads at once.
class ConformerEncoder {
public:
    // precision: how the layers' large products multiply (see Precision).
    ConformerEncoder(const ParakeetFile& file, Precision precision);

    const ConvSubsampling& subsampling() const { return subsampling_; }
    std::int64_t width() const { return subsampling_.width(); }

    // The subsampled input of the first layer.
    FrameSequence preEncode(const FeatureWindow& features) const { return subsampling_.forward(features); }
    // Runs every layer over the subsampled frames, in place.
    void runLayers(FrameSequence& frames) const;
    FrameSequence encode(const FeatureWindow& features) const;

private:
    ConvSubsampling subsampling_;
    std::vector<ConformerLayer> layers_;
    Precision precision_;
};

} // namespace kestrune::runtime::parakeet
