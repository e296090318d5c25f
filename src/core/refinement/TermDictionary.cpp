#include "core/refinement/TermDictionary.h"

#include "core/refinement/Characters.h"

#include <QJsonArray>
#include <QSet>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrune {

namespace {

icu::UnicodeString toIcu(QStringView text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Locale-independent full lower-casing in composed form, so duplicates are recognised the same way
// everywhere, however a letter with an accent was typed ("ë" or "e" + combining diaeresis).
QString comparisonForm(const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString lower = toIcu(text);
    lower.toLower(icu::Locale::getRoot());
    lower = compose->normalize(lower, status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU could not normalise text");
    return fromIcu(lower);
}

template <typename Keep>
icu::UnicodeString filteredScalars(const icu::UnicodeString& text, Keep keep)
{
    icu::UnicodeString kept;
    const UChar* buffer = text.getBuffer();
    const int32_t length = text.length();
    for (int32_t i = 0; i < length;) {
        UChar32 scalar;
        U16_NEXT(buffer, i, length, scalar);
        if (keep(scalar))
            kept.append(scalar);
    }
    return kept;
}

// Words are runs of letters and numbers. A character's first scalar decides: a letter has the
// Alphabetic property, a number any numeric type (digits, numerals, fractions).
bool isWordCharacter(QStringView character)
{
    const auto* units = reinterpret_cast<const UChar*>(character.utf16());
    const auto length = static_cast<int32_t>(character.size());
    int32_t offset = 0;
    UChar32 first = 0;
    if (length > 0)
        U16_NEXT(units, offset, length, first);
    return u_hasBinaryProperty(first, UCHAR_ALPHABETIC)
        || u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

struct Token {
    QString word;     // letters and digits; empty only for a leading run of other characters
    QString trailing; // the other characters that follow the word
};

// Splits `text` so that concatenating every word and trailing in order gives it back unchanged.
std::vector<Token> tokenize(const QString& text)
{
    std::vector<Token> tokens;
    Token current;
    for (QStringView character : characters(text)) {
        if (isWordCharacter(character)) {
            if (!current.trailing.isEmpty())
                tokens.push_back(std::exchange(current, Token{}));
            current.word += character;
        } else {
            current.trailing += character;
        }
    }
    if (!current.word.isEmpty() || !current.trailing.isEmpty())
        tokens.push_back(std::move(current));
    return tokens;
}

// A folded key with its characters numbered once, for the edit distances.
struct FoldedKey {
    FoldedKey(QString folded, CharacterNumbers& numbers) : text(std::move(folded)), characters(numbers.of(text)) { }
    QString text;
    std::vector<char32_t> characters;
};

struct Candidate {
    QString term;
    FoldedKey key;
    qsizetype wordCount = 0;
    qsizetype allowance = 0;
    // The symbols that open and close the term (".NET", "C++"), which the transcript may carry too.
    QString leadingSymbols;
    QString trailingSymbols;
};

// How many edits a window may be away from a key of this length and still count as the term.
qsizetype allowedDistance(qsizetype keyLength)
{
    if (keyLength <= 3)
        return 0;
    if (keyLength <= 5)
        return 1;
    if (keyLength <= 9)
        return 2;
    return 3;
}

std::vector<Candidate> candidatesFor(const QStringList& terms, CharacterNumbers& numbers)
{
    std::vector<Candidate> candidates;
    for (const QString& term : terms) {
        FoldedKey key(TermDictionary::foldedKey(term), numbers);
        if (key.text.isEmpty())
            continue;
        const std::vector<Token> tokens = tokenize(term);
        const qsizetype length = static_cast<qsizetype>(key.characters.size());
        candidates.push_back({term, std::move(key), term.split(u' ', Qt::SkipEmptyParts).size(), allowedDistance(length),
                              tokens.front().word.isEmpty() ? tokens.front().trailing : QString(),
                              tokens.back().word.isEmpty() ? QString() : tokens.back().trailing});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.key.characters.size() > b.key.characters.size();
    });
    return candidates;
}

// The folded keys of the windows of transcript words, each made once and shared by all
// candidates. Folding distributes over words joined by a space (the space composes with nothing
// and is dropped), so a window's key is its words' keys run together.
class WindowKeys {
public:
    WindowKeys(const std::vector<Token>& tokens, qsizetype longestWindow, CharacterNumbers& numbers)
        : m_tokens(tokens), m_longest(longestWindow), m_numbers(numbers)
    {
        m_words.reserve(tokens.size());
        for (const Token& token : tokens)
            m_words.push_back(TermDictionary::foldedKey(token.word));
    }

    // The key of `length` words from `start` (not before the last forget()); none past the end or
    // without letters and digits.
    const FoldedKey* at(size_t start, qsizetype length)
    {
        if (length <= 0 || length > m_longest || start + static_cast<size_t>(length) > m_tokens.size())
            return nullptr;
        while (m_first + m_cache.size() <= start)
            m_cache.emplace_back(static_cast<size_t>(m_longest));
        std::optional<FoldedKey>& slot = m_cache[start - m_first][static_cast<size_t>(length - 1)];
        if (!slot) {
            QString joined;
            for (size_t k = start; k < start + static_cast<size_t>(length); ++k)
                joined += m_words[k];
            slot.emplace(std::move(joined), m_numbers);
        }
        return slot->text.isEmpty() ? nullptr : &*slot;
    }

    // The windows starting before `start` are not asked for again.
    void forget(size_t start)
    {
        for (; m_first < start && !m_cache.empty(); ++m_first)
            m_cache.pop_front();
        m_first = std::max(m_first, start);
    }

private:
    const std::vector<Token>& m_tokens;
    qsizetype m_longest;
    CharacterNumbers& m_numbers;
    std::vector<QString> m_words;
    // Windows by start (from m_first on) and length − 1; earlier starts are never asked again.
    std::deque<std::vector<std::optional<FoldedKey>>> m_cache;
    size_t m_first = 0;
};

// The distance between the candidate and the window of `length` words from `start`, when within
// the candidate's allowance; none otherwise (and none without a window).
std::optional<qsizetype> windowDistance(WindowKeys& windows, size_t start, qsizetype length, const Candidate& candidate)
{
    const FoldedKey* window = windows.at(start, length);
    if (!window)
        return std::nullopt;
    if (window->text == candidate.key.text)
        return 0;
    const auto lengthDifference =
        static_cast<qsizetype>(window->characters.size()) - static_cast<qsizetype>(candidate.key.characters.size());
    if (std::abs(lengthDifference) > candidate.allowance)
        return std::nullopt;
    return boundedEditDistance(window->characters, candidate.key.characters, candidate.allowance);
}

// Whether the window of `length` words from `i` is the candidate. It is not when a neighbouring
// window is the better reading: the window one word shorter starting one word later matches at
// least as closely (the window would swallow the word before the term: "a kestrune"), or the window
// one word longer at the same place matches more closely (the rest of a split term would be left
// behind: "open ai").
bool matches(WindowKeys& windows, size_t i, qsizetype length, const Candidate& candidate)
{
    const std::optional<qsizetype> distance = windowDistance(windows, i, length, candidate);
    if (!distance)
        return false;
    const qsizetype shorter = length - 1;
    if (shorter >= std::max<qsizetype>(1, candidate.wordCount - 1)) {
        const std::optional<qsizetype> later = windowDistance(windows, i + 1, shorter, candidate);
        if (later && *later <= *distance)
            return false;
    }
    if (*distance > 0 && length + 1 <= candidate.wordCount + 1) {
        const std::optional<qsizetype> longer = windowDistance(windows, i, length + 1, candidate);
        if (longer && *longer < *distance)
            return false;
    }
    return true;
}

// What follows the term in place of the window's last `trailing`: the term's closing symbols are
// not repeated ("c# daily" → "C# daily"); none when the word carries symbols of its own that are not
// the term's ("C#" is not the term "C++").
std::optional<QString> trailingAfter(const Candidate& candidate, const QString& trailing)
{
    const QString& symbols = candidate.trailingSymbols;
    if (symbols.isEmpty())
        return trailing;
    if (trailing.startsWith(symbols))
        return trailing.sliced(symbols.size());
    if (trailing.isEmpty() || trailing.front().isSpace())
        return trailing;
    return std::nullopt;
}

} // namespace

TermDictionary TermDictionary::defaultDictionary()
{
    return TermDictionary{{QStringLiteral("Kestrune")}};
}

QStringList TermDictionary::normalizedTerms() const
{
    QStringList result;
    QSet<QString> seenLowercased;
    for (const QString& term : terms) {
        QString trimmed = term.trimmed();
        if (trimmed.isEmpty())
            continue;
        QString lower = comparisonForm(trimmed);
        if (seenLowercased.contains(lower))
            continue;
        seenLowercased.insert(std::move(lower));
        result.append(std::move(trimmed));
    }
    return result;
}

bool TermDictionary::isEmpty() const
{
    return normalizedTerms().isEmpty();
}

std::optional<QString> TermDictionary::cleanupHint() const
{
    const QStringList normalized = normalizedTerms();
    if (normalized.isEmpty())
        return std::nullopt;
    return normalized.join(QStringLiteral(", "));
}

std::optional<QString> TermDictionary::asrPrompt(qsizetype maxCharacters) const
{
    QStringList taken;
    qsizetype budget = 0;
    for (const QString& term : normalizedTerms()) {
        const qsizetype cost = characterCount(term) + 2;
        if (budget + cost > maxCharacters)
            break;
        taken.append(term);
        budget += cost;
    }
    if (taken.isEmpty())
        return std::nullopt;

    QString list;
    if (taken.size() == 1) {
        list = taken.first();
    } else if (taken.size() == 2) {
        list = taken[0] + QStringLiteral(" and ") + taken[1];
    } else {
        const QString last = taken.takeLast();
        list = taken.join(QStringLiteral(", ")) + QStringLiteral(", and ") + last;
    }
    return QStringLiteral("This recording may mention ") + list + u'.';
}

QString TermDictionary::applyCorrections(const QString& text) const
{
    if (text.isEmpty())
        return text;
    CharacterNumbers numbers;
    const std::vector<Candidate> candidates = candidatesFor(normalizedTerms(), numbers);
    if (candidates.empty())
        return text;

    const std::vector<Token> tokens = tokenize(text);
    qsizetype longestWindow = 0;
    for (const Candidate& candidate : candidates)
        longestWindow = std::max(longestWindow, candidate.wordCount + 1);
    WindowKeys windows(tokens, longestWindow, numbers);
    QString output;
    output.reserve(text.size());
    size_t i = 0;
    while (i < tokens.size()) {
        windows.forget(i);
        bool replaced = false;
        for (const Candidate& candidate : candidates) {
            // The shorter window first: a split term matches one word more, a merged one less.
            for (qsizetype length = std::max<qsizetype>(1, candidate.wordCount - 1);
                 length <= candidate.wordCount + 1 && !replaced; ++length) {
                if (!matches(windows, i, length, candidate))
                    continue;
                const size_t last = i + static_cast<size_t>(length) - 1;
                const std::optional<QString> trailing = trailingAfter(candidate, tokens[last].trailing);
                if (!trailing)
                    continue;
                // Opening symbols the transcript already has (".net") are not written twice.
                const QString& opening = candidate.leadingSymbols;
                output += !opening.isEmpty() && output.endsWith(opening) ? candidate.term.sliced(opening.size())
                                                                          : candidate.term;
                output += *trailing;
                i = last + 1;
                replaced = true;
            }
            if (replaced)
                break;
        }
        if (!replaced) {
            output += tokens[i].word;
            output += tokens[i].trailing;
            ++i;
        }
    }
    return output;
}

QString TermDictionary::foldedKey(const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU normalisation data is unavailable");

    // Caseless matching as Unicode defines it (decompose, fold, decompose again), then the
    // diacritics (non-spacing marks) go and what is left is recomposed: "Ärger" → "arger",
    // "Straße" → "strasse", a final sigma → σ.
    icu::UnicodeString folded = decompose->normalize(toIcu(text), status);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    folded = decompose->normalize(folded, status);
    folded = filteredScalars(folded, [](UChar32 scalar) {
        return u_charType(scalar) != U_NON_SPACING_MARK;
    });
    folded = compose->normalize(folded, status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU could not normalise text");

    return fromIcu(filteredScalars(folded, [](UChar32 scalar) {
        return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    }));
}

QJsonObject TermDictionary::toJson() const
{
    return QJsonObject{{QStringLiteral("terms"), QJsonArray::fromStringList(terms)}};
}

std::optional<TermDictionary> TermDictionary::fromJson(const QJsonObject& json)
{
    const QJsonValue value = json.value(QStringLiteral("terms"));
    if (!value.isArray())
        return std::nullopt;
    TermDictionary dictionary;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        dictionary.terms.append(element.toString());
    }
    return dictionary;
}

} // namespace kestrune
