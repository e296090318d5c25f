#include "runtime/whisper/TokenSampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace kestrune::runtime::whisper {

double logProbability(std::span<const float> logits, int token)
{
    const float max = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (const float logit : logits)
        sum += std::exp(static_cast<double>(logit) - max);
    return static_cast<double>(logits[static_cast<std::size_t>(token)]) - max - std::log(sum);
}

TokenSampler::Choice TokenSampler::next(std::span<const float> logits, double temperature, int topK)
{
    if (logits.empty())
        throw std::invalid_argument("no logits to sample from");
    int token = 0;
    if (temperature <= 0.0 || topK <= 1) {
        // The first of equal maxima, as an argmax.
        token = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    } else {
        const auto k = static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(topK), logits.size()));
        std::vector<int> order(logits.size());
        std::iota(order.begin(), order.end(), 0);
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                          [&](int a, int b) {
                              const float la = logits[static_cast<std::size_t>(a)];
                              const float lb = logits[static_cast<std::size_t>(b)];
                              return la > lb || (la == lb && a < b);
                          });
        const double top = logits[static_cast<std::size_t>(order[0])];
        std::vector<double> weights(k);
        for (std::size_t i = 0; i < k; ++i)
            weights[i] = std::exp((logits[static_cast<std::size_t>(order[i])] - top) / temperature);
        // 53 random bits as a double in [0, 1): the same draw on every platform.
        const double draw = static_cast<double>(generator_() >> 11) * 0x1.0p-53 *
                            std::accumulate(weights.begin(), weights.end(), 0.0);
        double cumulative = 0;
        token = order[0];
        for (std::size_t i = 0; i < k; ++i) {
            cumulative += weights[i];
            if (weights[i] > 0 && draw < cumulative) {
                token = order[i];
                break;
            }
        }
    }
    return {token, logProbability(logits, token)};
}

} // namespace kestrune::runtime::whisper
