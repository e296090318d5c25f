#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrune::runtime::test {

// Level in dB (full scale 0) of the 100 ms of 16 kHz audio around a sample.
inline double levelAround(const std::vector<float>& samples, std::int64_t at)
{
    constexpr std::int64_t half = 16000 / 20;
    const std::int64_t from = std::max<std::int64_t>(0, at - half);
    const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), at + half);
    double sum = 0;
    for (std::int64_t i = from; i < to; ++i)
        sum += samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
    return 10 * std::log10(sum / static_cast<double>(std::max<std::int64_t>(1, to - from)) + 1e-12);
}

} // namespace kestrune::runtime::test
