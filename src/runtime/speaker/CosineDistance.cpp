#include "runtime/speaker/CosineDistance.h"

#include <cmath>

namespace kestrune::runtime::speaker {

double cosineDistance(std::span<const float> a, std::span<const float> b)
{
    if (a.size() != b.size())
        return 1.0;
    double dot = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    if (aa == 0.0 || bb == 0.0)
        return 1.0;
    return 1.0 - dot / std::sqrt(aa * bb);
}

} // namespace kestrune::runtime::speaker
