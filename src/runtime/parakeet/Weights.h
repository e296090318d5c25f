#pragma once

#include "runtime/compute/Linear.h"
#include "runtime/ggml/GgmlContainer.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kestrune::runtime::parakeet {

// A small tensor (norm, bias, kernel) widened to floats, after checking its extents.
std::vector<float> floatsOf(const TensorTable& tensors, const std::string& name,
                            std::initializer_list<std::int64_t> extents);

// The linear layer `name`.weight with `name`.bias when the file has one (NeMo's use_bias).
Linear linearLayer(const TensorTable& tensors, const std::string& name);

} // namespace kestrune::runtime::parakeet
