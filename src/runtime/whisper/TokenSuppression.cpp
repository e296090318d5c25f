#include "runtime/whisper/TokenSuppression.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace kestrune::runtime::whisper {

namespace {

// Symbols that mark non-speech when they are one token, alone or after a space.
constexpr std::string_view symbols[] = {
    "\"", "#", "(", ")", "*", "+", "/", ":", ";", "<", "=", ">", "@", "[", "\\", "]", "^", "_", "`",
    "{", "|", "}", "~", "「", "」", "『", "』", "<<", ">>", "<<<", ">>>", "--", "---", "-(", "-[",
    "('", "(\"", "((", "))", "(((", ")))", "[[", "]]", "{{", "}}", "♪♪", "♪♪♪",
};
// Musical symbols: whatever their tokenisation, their first token is suppressed, as it covers the
// two UTF-8 bytes the whole U+2640–U+267F block shares. A vocabulary whose multi-byte tokens were
// damaged by an old converter splits them into lone bytes instead; suppressing the byte 0xE2 or a
// space would suppress far more than the symbols, so then they are left alone.
constexpr std::string_view musicalSymbols[] = {"♩", "♪", "♫", "♬", "♭", "♮", "♯"};
constexpr std::string_view musicalPrefix = "\xe2\x99";

} // namespace

std::vector<int> nonSpeechTokens(const Tokenizer& tokenizer)
{
    std::set<int> result{tokenizer.encode(" -").front(), tokenizer.encode(" '").front()};
    const auto add = [&](std::string_view symbol, bool musical) {
        for (const std::string& text : {std::string(symbol), " " + std::string(symbol)}) {
            const auto tokens = tokenizer.encode(text);
            if (tokens.size() == 1 ||
                (musical && tokenizer.tokenText(tokens.front()).find(musicalPrefix) != std::string::npos))
                result.insert(tokens.front());
        }
    };
    for (const auto symbol : symbols)
        add(symbol, false);
    for (const auto symbol : musicalSymbols)
        add(symbol, true);
    return {result.begin(), result.end()};
}

std::vector<int> suppressedTokens(const Tokenizer& tokenizer)
{
    const SpecialTokens& s = tokenizer.special();
    std::vector<int> tokens = nonSpeechTokens(tokenizer);
    tokens.insert(tokens.end(), {s.transcribe, s.translate, s.startOfTranscript, s.startOfPrevious, s.startOfLm,
                                 s.noSpeech});
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

} // namespace kestrune::runtime::whisper
