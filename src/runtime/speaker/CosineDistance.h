#pragma once

#include <span>

namespace kestrune::runtime::speaker {

// 1 − cos(a, b), computed in double. 1 when either vector is all zeros or the lengths differ.
double cosineDistance(std::span<const float> a, std::span<const float> b);

} // namespace kestrune::runtime::speaker
