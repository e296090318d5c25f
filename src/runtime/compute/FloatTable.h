#pragma once

#include "runtime/tensor/TensorType.h"

#include <vector>

namespace kestrune::runtime {

// A tensor's values as floats: read in place from the model's bytes when it stores them as F32 on
// a float's alignment, widened into a copy otherwise. Tables such as positional embeddings are
// megabytes that would otherwise sit in memory twice, once in the model's bytes and once as the copy.
class FloatTable {
public:
    FloatTable() = default;
    explicit FloatTable(const TensorView& tensor);
    FloatTable(FloatTable&&) = default;
    FloatTable& operator=(FloatTable&&) = default;
    FloatTable(const FloatTable&) = delete;
    FloatTable& operator=(const FloatTable&) = delete;

    const float* data() const { return data_; }

private:
    std::vector<float> copy_;
    // Into the model's bytes or into copy_ (moving a vector keeps its buffer).
    const float* data_ = nullptr;
};

} // namespace kestrune::runtime
