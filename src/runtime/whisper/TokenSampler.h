#pragma once

#include <cstdint>
#include <random>
#include <span>

namespace kestrune::runtime::whisper {

// Picks the next token from a step's logits (suppressed tokens already at −∞): the most likely
// one at temperature 0, otherwise one drawn from the `topK` most likely with probabilities
// softmax(logit / temperature). The generator is seeded, so a run can be repeated exactly.
class TokenSampler {
public:
    struct Choice {
        int token = 0;
        // log softmax(logits) at the token, whatever the temperature.
        double logProbability = 0;
    };

    explicit TokenSampler(std::uint64_t seed) : generator_(seed) {}

    Choice next(std::span<const float> logits, double temperature, int topK);

private:
    std::mt19937_64 generator_;
};

// log softmax(logits)[token], in double precision.
double logProbability(std::span<const float> logits, int token);

} // namespace kestrune::runtime::whisper
