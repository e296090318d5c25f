#pragma once

#include "runtime/whisper/Tokenizer.h"

#include <span>
#include <string>
#include <vector>

namespace kestrune::runtime::whisper {

struct LanguageProbability {
    std::string code;
    float probability = 0;
};

// The probability of each language from the logits that follow the start-of-transcript token: a
// softmax over the language tokens only, highest first.
std::vector<LanguageProbability> languageProbabilities(const Tokenizer& tokenizer, std::span<const float> logits);

} // namespace kestrune::runtime::whisper
