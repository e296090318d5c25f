#include "runtime/whisper/WindowDecoding.h"

#include "runtime/whisper/LanguageDetection.h"
#include "runtime/whisper/TokenSampler.h"
#include "runtime/whisper/TokenSuppression.h"
#include "runtime/whisper/TranscriptText.h"
#include "runtime/whisper/WhisperModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrune::runtime::whisper {

const char* passResultName(PassResult result)
{
    switch (result) {
    case PassResult::accepted: return "accepted";
    case PassResult::fallback: return "fallback";
    case PassResult::silence: return "silence";
    }
    return "";
}

struct WindowDecoder::Pass {
    std::vector<int> sampled; // before end-of-text
    double sumLogprob = 0;
    double firstTokenLogprob = 0;
    double noSpeechProb = 0;
};

WindowDecoder::WindowDecoder(const Tokenizer& tokenizer, int textContext)
    : tokenizer_(tokenizer), textContext_(textContext), suppressed_(suppressedTokens(tokenizer))
{
    if (textContext < 8)
        throw std::invalid_argument("the text context is too short to decode");
}

std::string WindowDecoder::detectLanguage(TokenDecoder& decoder) const
{
    decoder.reset();
    const int start[] = {tokenizer_.special().startOfTranscript};
    return languageProbabilities(tokenizer_, decoder.feed(start)).front().code;
}

WindowDecoder::Pass WindowDecoder::runPass(TokenDecoder& decoder, const std::vector<int>& initial, std::size_t sotIndex,
                                           double temperature, int sampleLength, const DecodingOptions& options,
                                           TokenSampler& sampler) const
{
    const SpecialTokens& special = tokenizer_.special();
    Pass pass;
    decoder.reset();
    // The no-speech probability is read where the start-of-transcript token predicts what follows.
    const auto atStart = decoder.feed(std::span(initial).first(sotIndex + 1));
    pass.noSpeechProb = std::exp(logProbability(atStart, special.noSpeech));
    auto logits = decoder.feed(std::span(initial).subspan(sotIndex + 1));

    const float suppressedLogit = -std::numeric_limits<float>::infinity();
    for (int step = 0; step < sampleLength; ++step) {
        for (const int token : suppressed_) {
            if (static_cast<std::size_t>(token) < logits.size())
                logits[static_cast<std::size_t>(token)] = suppressedLogit;
        }
        const auto choice = sampler.next(logits, temperature, options.topK);
        if (step == 0)
            pass.firstTokenLogprob = choice.logProbability;
        pass.sumLogprob += choice.logProbability;
        if (choice.token == special.endOfText)
            break;
        pass.sampled.push_back(choice.token);
        if (step + 1 == sampleLength || initial.size() + pass.sampled.size() > static_cast<std::size_t>(textContext_))
            break;
        const int next[] = {choice.token};
        logits = decoder.feed(next);
    }
    return pass;
}

WindowTranscript WindowDecoder::decode(TokenDecoder& decoder, const std::string& language,
                                       const DecodingOptions& options) const
{
    const SpecialTokens& special = tokenizer_.special();
    const std::vector<int> prefix = transcriptPrefix(tokenizer_, tokenizer_.isMultilingual() ? language : "");
    std::vector<int> initial;
    if (!options.promptTokens.empty()) {
        const std::size_t keep = std::min(options.promptTokens.size(), static_cast<std::size_t>(textContext_ / 2 - 1));
        initial.push_back(special.startOfPrevious);
        initial.insert(initial.end(), options.promptTokens.end() - static_cast<std::ptrdiff_t>(keep),
                       options.promptTokens.end());
    }
    const std::size_t sotIndex = initial.size();
    initial.insert(initial.end(), prefix.begin(), prefix.end());
    const int sampleLength = options.sampleLength > 0 ? options.sampleLength : textContext_ / 2;

    WindowTranscript out;
    out.language = tokenizer_.isMultilingual() ? language : "en";
    TokenSampler sampler(options.seed);
    for (int fallback = 0; fallback <= std::max(0, options.temperatureFallbackCount); ++fallback) {
        // Rounded so that the schedule reads 0.2, 0.4, 0.6… rather than its binary neighbours.
        const double temperature =
            std::round((options.temperature + fallback * options.temperatureIncrement) * 1e6) / 1e6;
        const Pass pass = runPass(decoder, initial, sotIndex, temperature, sampleLength, options, sampler);

        out.passes.push_back(temperature);
        out.temperature = temperature;
        out.tokens.clear();
        for (const int token : pass.sampled) {
            if (token < tokenizer_.firstSpecialToken())
                out.tokens.push_back(token);
        }
        out.text = trimWhitespace(repairUtf8(tokenizer_.decode(out.tokens)));
        // The end-of-text token counts too (its log-probability is in the sum when it was sampled).
        out.avgLogprob = pass.sumLogprob / static_cast<double>(pass.sampled.size() + 1);
        out.firstTokenLogprob = pass.firstTokenLogprob;
        out.noSpeechProb = pass.noSpeechProb;
        out.compressionRatio = compressionRatio(out.text);

        const bool logprobFails = options.logProbThreshold && out.avgLogprob < *options.logProbThreshold;
        if (options.noSpeechThreshold && out.noSpeechProb > *options.noSpeechThreshold && logprobFails) {
            out.result = PassResult::silence;
            out.tokens.clear();
            out.text.clear();
            break;
        }
        const bool fails = (options.compressionRatioThreshold && out.compressionRatio > *options.compressionRatioThreshold) ||
                           logprobFails ||
                           (options.firstTokenLogProbThreshold &&
                            out.firstTokenLogprob < *options.firstTokenLogProbThreshold);
        out.result = fails ? PassResult::fallback : PassResult::accepted;
        if (!fails)
            break;
    }
    return out;
}

} // namespace kestrune::runtime::whisper
