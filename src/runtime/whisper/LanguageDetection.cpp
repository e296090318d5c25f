#include "runtime/whisper/LanguageDetection.h"

#include "runtime/compute/Kernels.h"

#include <algorithm>
#include <stdexcept>

namespace kestrune::runtime::whisper {

std::vector<LanguageProbability> languageProbabilities(const Tokenizer& tokenizer, std::span<const float> logits)
{
    const SpecialTokens& s = tokenizer.special();
    if (logits.size() < static_cast<std::size_t>(s.firstLanguage + s.languageCount))
        throw std::invalid_argument("the logits do not cover the language tokens");
    std::vector<float> languages(logits.begin() + s.firstLanguage, logits.begin() + s.firstLanguage + s.languageCount);
    softmaxRows(languages.data(), 1, s.languageCount);
    std::vector<LanguageProbability> out;
    for (int i = 0; i < s.languageCount; ++i)
        out.push_back({std::string(whisperLanguageCodes()[static_cast<std::size_t>(i)]),
                       languages[static_cast<std::size_t>(i)]});
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.probability > b.probability; });
    return out;
}

} // namespace kestrune::runtime::whisper
