#include "unit/runtime/whisper/ScriptedDecoder.h"

#include "runtime/whisper/TokenSuppression.h"
#include "runtime/whisper/WindowDecoding.h"

#include <cmath>
#include <gtest/gtest.h>

namespace kestrune::runtime::whisper {
namespace {

using test::logitsWith;
using test::ScriptedDecoder;

constexpr int englishVocabulary = 51864;
constexpr int the = 256, end = 257, hello = 258, world = 259;

class WindowDecoderTest : public ::testing::Test {
protected:
    const Tokenizer tokenizer = test::wordTokenizer({" the", " end", " hello", " world"});
    const SpecialTokens& special = tokenizer.special();
    const WindowDecoder decoder{tokenizer, 448};

    bool atStart(const std::vector<int>& sequence) const { return sequence.back() == special.startOfTranscript; }
    // Logits at the start-of-transcript token with the given no-speech probability (the rest on " the").
    std::vector<float> startLogits(double noSpeech) const
    {
        const auto odds = static_cast<float>(std::log(noSpeech / (1 - noSpeech)));
        return logitsWith(englishVocabulary, {{special.noSpeech, odds}, {the, 0.0f}});
    }
};

// Greedy decoding repeats " the" until the sample limit: the text compresses far too well, so the
// window is decoded again at 0.2, where sampling among the top tokens soon reaches " end".
TEST_F(WindowDecoderTest, ARepetitivePassFallsBackToAHigherTemperature)
{
    ScriptedDecoder model([&](const std::vector<int>& s) {
        if (atStart(s))
            return startLogits(0.01);
        if (s.back() == end)
            return logitsWith(englishVocabulary, {{special.endOfText, 10.0f}});
        return logitsWith(englishVocabulary, {{the, 5.0f}, {end, 4.9f}});
    });
    DecodingOptions options;
    options.seed = 3;
    const WindowTranscript result = decoder.decode(model, "en", options);

    EXPECT_EQ(result.passes, (std::vector<double>{0.0, 0.2}));
    EXPECT_EQ(result.result, PassResult::accepted);
    EXPECT_DOUBLE_EQ(result.temperature, 0.2);
    ASSERT_GE(result.tokens.size(), 1u);
    EXPECT_EQ(result.tokens.back(), end);
    EXPECT_LT(result.tokens.size(), 224u);
    EXPECT_TRUE(result.text.starts_with("the") || result.text == "end") << result.text;
    EXPECT_TRUE(result.text.ends_with(" end") || result.text == "end") << result.text;
    EXPECT_LE(result.compressionRatio, 2.4);
    // Each " the" has log-probability −log(1 + e^−0.1), " end" −log(1 + e^0.1), end-of-text ~0;
    // their sum is divided by the text tokens + 1.
    const double theLogprob = -std::log1p(std::exp(-0.1)), endLogprob = -std::log1p(std::exp(0.1));
    const auto n = static_cast<double>(result.tokens.size());
    EXPECT_NEAR(result.avgLogprob, ((n - 1) * theLogprob + endLogprob) / (n + 1), 1e-6);
    EXPECT_NEAR(result.firstTokenLogprob, result.tokens.size() == 1 ? endLogprob : theLogprob, 1e-6);
    EXPECT_NEAR(result.noSpeechProb, 0.01, 1e-6);

    // The same seed samples the same tokens.
    EXPECT_EQ(decoder.decode(model, "en", options).tokens, result.tokens);
}

TEST_F(WindowDecoderTest, GatesDecideBetweenAcceptanceFallbackAndSilence)
{
    // Two sampled tokens, then end-of-text: the first spread over `firstChoices` equally likely
    // tokens, the second over `secondChoices` (" world" and byte tokens that are not suppressed).
    const auto script = [&](double noSpeech, int firstChoices, int secondChoices) {
        return [=, this](const std::vector<int>& s) {
            if (atStart(s))
                return startLogits(noSpeech);
            const std::size_t sampled = s.size() - 2;
            if (sampled >= 2)
                return logitsWith(englishVocabulary, {{special.endOfText, 10.0f}});
            std::vector<float> logits(englishVocabulary, -1e4f);
            const int choices = sampled == 0 ? firstChoices : secondChoices;
            logits[static_cast<std::size_t>(sampled == 0 ? the : world)] = 0.0f;
            for (int k = 1; k < choices; ++k)
                logits[static_cast<std::size_t>(100 + k)] = 0.0f;
            return logits;
        };
    };
    // log-probabilities: first −ln(first), average (−ln(first) − ln(second) + 0) / 3.
    const struct {
        const char* name;
        double noSpeech;
        int firstChoices;
        int secondChoices;
        bool relaxed;
        PassResult result;
        std::size_t passes;
    } cases[] = {
        {"confident", 0.01, 1, 1, false, PassResult::accepted, 1},
        {"low average", 0.01, 2, 20, false, PassResult::fallback, 6},
        {"low average with no speech likely is silence", 0.95, 2, 20, false, PassResult::silence, 1},
        {"no speech likely but a good average is speech", 0.95, 1, 1, false, PassResult::accepted, 1},
        {"unsure first token", 0.01, 8, 1, false, PassResult::fallback, 6},
        {"relaxed keeps the first-token gate", 0.01, 8, 1, true, PassResult::fallback, 6},
        {"relaxed ignores the average and the no-speech probability", 0.95, 2, 20, true, PassResult::accepted, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDecoder model(script(c.noSpeech, c.firstChoices, c.secondChoices));
        DecodingOptions options;
        if (c.relaxed)
            options = options.relaxed();
        const WindowTranscript result = decoder.decode(model, "en", options);
        EXPECT_EQ(result.result, c.result);
        EXPECT_EQ(result.passes.size(), c.passes);
        EXPECT_NEAR(result.firstTokenLogprob, -std::log(c.firstChoices), 1e-6);
        EXPECT_NEAR(result.avgLogprob, -(std::log(c.firstChoices) + std::log(c.secondChoices)) / 3, 1e-6);
        if (c.result == PassResult::silence) {
            EXPECT_TRUE(result.text.empty());
            EXPECT_TRUE(result.tokens.empty());
        } else {
            EXPECT_EQ(result.tokens.size(), 2u);
        }
        if (c.passes == 6) {
            EXPECT_EQ(result.passes, (std::vector<double>{0.0, 0.2, 0.4, 0.6, 0.8, 1.0}));
        }
    }
}

// Suppressed tokens are never sampled, whatever their logits; sampled special tokens (a timestamp
// here) count for the average but are not part of the tokens or the text.
TEST_F(WindowDecoderTest, SuppressedTokensAreNeverSampledAndSpecialTokensLeaveTheText)
{
    const std::vector<int> suppressed = suppressedTokens(tokenizer);
    ScriptedDecoder model([&](const std::vector<int>& s) {
        if (atStart(s))
            return startLogits(0.01);
        std::vector<float> logits(englishVocabulary, -1e4f);
        for (const int token : suppressed)
            logits[static_cast<std::size_t>(token)] = 50.0f;
        const auto sampled = s.size() - 2;
        const int next = sampled == 0 ? special.timestampBegin + 5 : sampled == 1 ? hello : sampled == 2 ? world
                                                                                                       : special.endOfText;
        logits[static_cast<std::size_t>(next)] = 10.0f;
        return logits;
    });
    DecodingOptions options;
    options.temperatureFallbackCount = 0;
    const WindowTranscript result = decoder.decode(model, "en", options);
    EXPECT_EQ(result.tokens, (std::vector<int>{hello, world}));
    EXPECT_EQ(result.text, "hello world");
    for (const int token : {special.startOfTranscript, special.startOfPrevious, special.startOfLm, special.noSpeech,
                            special.transcribe, special.translate})
        EXPECT_TRUE(std::binary_search(suppressed.begin(), suppressed.end(), token)) << token;
    // Three tokens were sampled before end-of-text: the average divides by 4.
    EXPECT_NEAR(result.avgLogprob, 0.0, 1e-9);
}

TEST_F(WindowDecoderTest, PromptAndStartSequenceAreFedBeforeSampling)
{
    ScriptedDecoder model([&](const std::vector<int>&) { return logitsWith(englishVocabulary, {{special.endOfText, 1.0f}}); });
    DecodingOptions options;
    options.promptTokens = {hello, world};
    decoder.decode(model, "de", options);
    EXPECT_EQ(model.sequence(), (std::vector<int>{special.startOfPrevious, hello, world, special.startOfTranscript,
                                                  special.noTimestamps}));

    // Of a long prompt only the last 223 tokens (half the context, less one) are kept.
    options.promptTokens.assign(300, the);
    options.promptTokens.front() = hello;
    options.promptTokens[300 - 223] = world;
    decoder.decode(model, "en", options);
    ASSERT_EQ(model.sequence().size(), 1u + 223 + 2);
    EXPECT_EQ(model.sequence()[1], world);

    const Tokenizer multilingual = test::wordTokenizer({" the"}, 51865);
    const SpecialTokens& s = multilingual.special();
    const WindowDecoder multilingualDecoder(multilingual, 448);
    ScriptedDecoder languages([&](const std::vector<int>& sequence) {
        // After the start-of-transcript token Polish is the most likely language.
        if (sequence.size() == 1)
            return logitsWith(51865, {{*multilingual.languageToken("pl"), 3.0f}, {*multilingual.languageToken("de"), 2.0f}});
        return logitsWith(51865, {{s.endOfText, 1.0f}});
    });
    EXPECT_EQ(multilingualDecoder.detectLanguage(languages), "pl");
    const WindowTranscript result = multilingualDecoder.decode(languages, "de", DecodingOptions{});
    EXPECT_EQ(result.language, "de");
    EXPECT_EQ(languages.sequence(),
              (std::vector<int>{s.startOfTranscript, *multilingual.languageToken("de"), s.transcribe, s.noTimestamps}));
}

// Without end-of-text a pass stops after 224 samples, or earlier once prompt, start sequence and
// samples exceed the 448-token context.
TEST_F(WindowDecoderTest, APassStopsAtTheSampleLimitOrTheContext)
{
    ScriptedDecoder model([&](const std::vector<int>& s) {
        return logitsWith(englishVocabulary, {{s.size() % 2 ? hello : world, 5.0f}});
    });
    DecodingOptions options;
    options.temperatureFallbackCount = 0;
    EXPECT_EQ(decoder.decode(model, "en", options).tokens.size(), 224u);

    options.promptTokens.assign(300, the);
    EXPECT_EQ(decoder.decode(model, "en", options).tokens.size(), 448u + 1 - (1 + 223 + 2));
    EXPECT_EQ(model.sequence().size(), 448u);
}

// Above temperature 0 only the five most likely tokens are drawn; the seed makes draws repeatable.
TEST_F(WindowDecoderTest, SamplingDrawsAmongTheTopFiveWithARepeatableSeed)
{
    const std::vector<int> ranked = {hello, world, the, end, 'q', 'r', 's', 't'};
    ScriptedDecoder model([&](const std::vector<int>&) {
        std::vector<float> logits(englishVocabulary, -1e4f);
        for (std::size_t k = 0; k < ranked.size(); ++k)
            logits[static_cast<std::size_t>(ranked[k])] = 1.0f - 0.01f * static_cast<float>(k);
        return logits;
    });
    DecodingOptions options;
    options.temperature = 1.0;
    options.temperatureFallbackCount = 0;
    options.sampleLength = 200;
    options.seed = 11;
    const auto first = decoder.decode(model, "en", options).tokens;
    ASSERT_EQ(first.size(), 200u);
    for (const int token : first)
        EXPECT_NE(std::find(ranked.begin(), ranked.begin() + 5, token), ranked.begin() + 5) << token;
    for (const int token : {hello, world, the, end, int{'q'}})
        EXPECT_NE(std::find(first.begin(), first.end(), token), first.end()) << token;
    EXPECT_EQ(decoder.decode(model, "en", options).tokens, first);
    options.seed = 12;
    EXPECT_NE(decoder.decode(model, "en", options).tokens, first);
}

} // namespace
} // namespace kestrune::runtime::whisper
