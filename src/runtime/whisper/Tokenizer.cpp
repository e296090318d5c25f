#include "runtime/whisper/Tokenizer.h"

#include "runtime/ggml/ModelFileError.h"
#include "runtime/ggml/WhisperFile.h"

#include <array>
#include <cstdio>
#include <limits>
#include <unicode/uchar.h>

namespace kestrune::runtime::whisper {

namespace {

constexpr std::array<std::string_view, 100> languageCodes = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue",
};

// GPT-2's order of the single-byte tokens: printable Latin-1 first, then the rest.
std::array<unsigned char, 256> byteOrder()
{
    std::array<unsigned char, 256> order{};
    std::array<bool, 256> used{};
    std::size_t n = 0;
    auto take = [&](int from, int to) {
        for (int b = from; b <= to; ++b) {
            order[n++] = static_cast<unsigned char>(b);
            used[static_cast<std::size_t>(b)] = true;
        }
    };
    take('!', '~');
    take(0xa1, 0xac);
    take(0xae, 0xff);
    for (int b = 0; b < 256; ++b) {
        if (!used[static_cast<std::size_t>(b)])
            order[n++] = static_cast<unsigned char>(b);
    }
    return order;
}

// Timestamp tokens <|0.00|> … <|30.00|> close every Whisper vocabulary.
constexpr int timestampCount = 1501;

enum class CharClass { letter, number, space, other };

struct CodePoint {
    std::size_t begin;
    std::size_t end;
    char32_t value;
    CharClass kind;
};

// Decodes UTF-8; a byte that does not start a well-formed sequence stands alone as "other".
std::vector<CodePoint> codePoints(std::string_view text)
{
    std::vector<CodePoint> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3
                                                : (lead >> 3) == 0x1e ? 4 : 0;
        char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xc0) == 0x80;
            value = (value << 6) | (next & 0x3f);
        }
        if (!valid) {
            out.push_back({i, i + 1, U'\uFFFD', CharClass::other});
            ++i;
            continue;
        }
        const auto c = static_cast<UChar32>(value);
        CharClass kind = CharClass::other;
        if (u_isUWhiteSpace(c))
            kind = CharClass::space;
        else if ((U_GET_GC_MASK(c) & U_GC_L_MASK) != 0)
            kind = CharClass::letter;
        else if ((U_GET_GC_MASK(c) & U_GC_N_MASK) != 0)
            kind = CharClass::number;
        out.push_back({i, i + length, value, kind});
        i += length;
    }
    return out;
}

// The length in code points of a contraction ('s 't 're 've 'm 'll 'd) starting at `at`, or 0.
std::size_t contractionLength(const std::vector<CodePoint>& cps, std::size_t at)
{
    if (cps[at].value != U'\'' || at + 1 >= cps.size())
        return 0;
    const char32_t a = cps[at + 1].value;
    if (a == U's' || a == U't' || a == U'm' || a == U'd')
        return 2;
    if (at + 2 < cps.size()) {
        const char32_t b = cps[at + 2].value;
        if ((a == U'r' && b == U'e') || (a == U'v' && b == U'e') || (a == U'l' && b == U'l'))
            return 3;
    }
    return 0;
}

// Splits text into the words BPE works on, with the behaviour of GPT-2's pattern
// 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+ . Hand-written so
// the runtime needs no regular-expression engine with look-ahead.
std::vector<std::string_view> splitWords(std::string_view text)
{
    const auto cps = codePoints(text);
    std::vector<std::string_view> words;
    std::size_t i = 0;
    auto runEnd = [&](std::size_t from, CharClass kind) {
        while (from < cps.size() && cps[from].kind == kind)
            ++from;
        return from;
    };
    while (i < cps.size()) {
        std::size_t end = i;
        if (const std::size_t n = contractionLength(cps, i)) {
            end = i + n;
        } else {
            // One leading plain space may join a letter, number or punctuation run.
            const std::size_t start = (cps[i].value == U' ' && i + 1 < cps.size() &&
                                       cps[i + 1].kind != CharClass::space)
                                          ? i + 1
                                          : i;
            const CharClass kind = cps[start].kind;
            if (kind != CharClass::space) {
                end = runEnd(start, kind);
            } else {
                // A whitespace run leaves its last character to the word that follows it.
                end = runEnd(i, CharClass::space);
                if (end < cps.size() && end - i > 1)
                    --end;
            }
        }
        words.push_back(text.substr(cps[i].begin, cps[end - 1].end - cps[i].begin));
        i = end;
    }
    return words;
}

} // namespace

SpecialTokens SpecialTokens::forVocabularySize(int nVocab)
{
    const bool multilingual = nVocab >= 51865;
    SpecialTokens s;
    s.endOfText = 50256 + (multilingual ? 1 : 0);
    s.startOfTranscript = s.endOfText + 1;
    s.firstLanguage = s.startOfTranscript + 1;
    s.timestampBegin = nVocab - timestampCount;
    s.noTimestamps = s.timestampBegin - 1;
    s.noSpeech = s.timestampBegin - 2;
    s.startOfPrevious = s.timestampBegin - 3;
    s.startOfLm = s.timestampBegin - 4;
    s.transcribe = s.timestampBegin - 5;
    s.translate = s.timestampBegin - 6;
    s.languageCount = s.translate - s.firstLanguage;
    if (s.languageCount < 99 || s.languageCount > static_cast<int>(languageCodes.size()))
        throw ModelFileError("unsupported Whisper vocabulary size n_vocab = " + std::to_string(nVocab) +
                             " (expected 51864, 51865 or 51866)");
    return s;
}

std::span<const std::string_view> whisperLanguageCodes()
{
    return languageCodes;
}

Tokenizer::Tokenizer(std::vector<std::string> vocabulary, int nVocab)
    : vocabulary_(std::move(vocabulary)), special_(SpecialTokens::forVocabularySize(nVocab)), nVocab_(nVocab)
{
    // Entries at or past the first special id (some files store "<|endoftext|>") are not merges.
    if (vocabulary_.size() > static_cast<std::size_t>(special_.endOfText))
        vocabulary_.resize(static_cast<std::size_t>(special_.endOfText));
    if (vocabulary_.size() < 256)
        throw ModelFileError("the model's vocabulary has only " + std::to_string(vocabulary_.size()) +
                             " tokens");

    // Ids 0-255 are the single bytes in GPT-2's byte order. Older converters wrote every token
    // that is not valid UTF-8 on its own as U+FFFD; the byte tokens are restored from their
    // order, and the other damaged tokens take no part in merging (their text is unknown).
    constexpr std::string_view replacement = "\xef\xbf\xbd";
    const auto order = byteOrder();
    bool damaged = false;
    for (std::size_t id = 0; id < 256; ++id) {
        const std::string byte(1, static_cast<char>(order[id]));
        if (vocabulary_[id] == replacement) {
            damaged = true;
            vocabulary_[id] = byte;
        } else if (vocabulary_[id] != byte) {
            throw ModelFileError("the model's vocabulary does not start with the 256 byte tokens (token " +
                                 std::to_string(id) + ")");
        }
    }
    ranks_.reserve(vocabulary_.size());
    for (std::size_t id = 0; id < vocabulary_.size(); ++id) {
        if (damaged && id >= 256 && vocabulary_[id].find(replacement) != std::string::npos)
            continue;
        ranks_.emplace(vocabulary_[id], static_cast<int>(id));
    }
}

Tokenizer Tokenizer::fromFile(const WhisperFile& file)
{
    return Tokenizer(file.vocabulary(), file.hparams().nVocab);
}

int Tokenizer::rankOf(std::string_view bytes) const
{
    const auto it = ranks_.find(std::string(bytes));
    return it == ranks_.end() ? -1 : it->second;
}

void Tokenizer::encodeWord(std::string_view word, std::vector<int>& out) const
{
    if (const int whole = rankOf(word); whole >= 0) {
        out.push_back(whole);
        return;
    }
    // Part boundaries; parts start as single bytes and the lowest-ranked adjacent pair merges
    // until no adjacent pair forms a token.
    std::vector<std::size_t> bounds(word.size() + 1);
    for (std::size_t i = 0; i <= word.size(); ++i)
        bounds[i] = i;
    while (bounds.size() > 2) {
        int best = std::numeric_limits<int>::max();
        std::size_t bestAt = 0;
        for (std::size_t k = 0; k + 2 < bounds.size(); ++k) {
            const int rank = rankOf(word.substr(bounds[k], bounds[k + 2] - bounds[k]));
            if (rank >= 0 && rank < best) {
                best = rank;
                bestAt = k;
            }
        }
        if (best == std::numeric_limits<int>::max())
            break;
        bounds.erase(bounds.begin() + static_cast<std::ptrdiff_t>(bestAt) + 1);
    }
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k)
        out.push_back(rankOf(word.substr(bounds[k], bounds[k + 1] - bounds[k])));
}

std::vector<int> Tokenizer::encode(std::string_view text) const
{
    std::vector<int> ids;
    for (const auto word : splitWords(text))
        encodeWord(word, ids);
    return ids;
}

std::string Tokenizer::decode(std::span<const int> ids) const
{
    std::string text;
    for (const int id : ids) {
        if (id >= 0 && static_cast<std::size_t>(id) < vocabulary_.size())
            text += vocabulary_[static_cast<std::size_t>(id)];
    }
    return text;
}

std::string Tokenizer::tokenText(int id) const
{
    if (id >= 0 && static_cast<std::size_t>(id) < vocabulary_.size())
        return vocabulary_[static_cast<std::size_t>(id)];
    const SpecialTokens& s = special_;
    if (id >= s.timestampBegin && id < nVocab_) {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "<|%.2f|>", (id - s.timestampBegin) * 0.02);
        return buffer;
    }
    if (const auto code = languageCode(id))
        return "<|" + std::string(*code) + "|>";
    if (id == s.endOfText)
        return "<|endoftext|>";
    if (id == s.startOfTranscript)
        return "<|startoftranscript|>";
    if (id == s.translate)
        return "<|translate|>";
    if (id == s.transcribe)
        return "<|transcribe|>";
    if (id == s.startOfLm)
        return "<|startoflm|>";
    if (id == s.startOfPrevious)
        return "<|startofprev|>";
    if (id == s.noSpeech)
        return "<|nospeech|>";
    if (id == s.noTimestamps)
        return "<|notimestamps|>";
    return "<|" + std::to_string(id) + "|>";
}

std::optional<int> Tokenizer::languageToken(std::string_view code) const
{
    for (int i = 0; i < special_.languageCount; ++i) {
        if (languageCodes[static_cast<std::size_t>(i)] == code)
            return special_.firstLanguage + i;
    }
    return std::nullopt;
}

std::optional<std::string_view> Tokenizer::languageCode(int token) const
{
    const int index = token - special_.firstLanguage;
    if (index < 0 || index >= special_.languageCount)
        return std::nullopt;
    return languageCodes[static_cast<std::size_t>(index)];
}

} // namespace kestrune::runtime::whisper
