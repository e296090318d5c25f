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

// Locale-independent full lower-casing, so duplicates are recognised the same way everywhere.
QString lowercased(const QString& text)
{
    icu::UnicodeString lower = toIcu(text);
    lower.toLower(icu::Locale::getRoot());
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

struct Candidate {
    QString term;
    QString key;
    qsizetype keyLength = 0; // in characters
    qsizetype wordCount = 0;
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

// The distance between the candidate and the words of `length` tokens from `start`; none when
// the window runs past the end or has no letters or digits.
std::optional<qsizetype> windowDistance(const std::vector<Token>& tokens, size_t start,
                                        qsizetype length, const Candidate& candidate)
{
    if (length <= 0 || start + static_cast<size_t>(length) > tokens.size())
        return std::nullopt;
    QStringList words;
    for (size_t k = start; k < start + static_cast<size_t>(length); ++k)
        words.append(tokens[k].word);
    const QString key = TermDictionary::foldedKey(words.join(u' '));
    if (key.isEmpty())
        return std::nullopt;
    if (key == candidate.key)
        return 0;
    return characterEditDistance(key, candidate.key);
}

std::vector<Candidate> candidatesFor(const QStringList& terms)
{
    std::vector<Candidate> candidates;
    for (const QString& term : terms) {
        QString key = TermDictionary::foldedKey(term);
        if (key.isEmpty())
            continue;
        const qsizetype keyLength = characterCount(key);
        const qsizetype wordCount = term.split(u' ', Qt::SkipEmptyParts).size();
        candidates.push_back({term, std::move(key), keyLength, wordCount});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.keyLength > b.keyLength;
    });
    return candidates;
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
        QString lower = lowercased(trimmed);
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
    const std::vector<Candidate> candidates = candidatesFor(normalizedTerms());
    if (candidates.empty())
        return text;

    const std::vector<Token> tokens = tokenize(text);
    QString output;
    output.reserve(text.size());
    size_t i = 0;
    while (i < tokens.size()) {
        bool replaced = false;
        for (const Candidate& candidate : candidates) {
            // The shorter window first: a split term matches one word more, a merged one less.
            for (qsizetype length = candidate.wordCount - 1; length <= candidate.wordCount + 1;
                 ++length) {
                const auto distance = windowDistance(tokens, i, length, candidate);
                if (!distance || *distance > allowedDistance(candidate.keyLength))
                    continue;
                // A window must not swallow the word before the term ("a kestrune" →
                // "Kestrune", "try KestruneCloud" → "Kestrune Cloud"): when the window one word
                // shorter, one token later, matches at least as closely, this one is declined.
                const qsizetype shorter = length - 1;
                if (shorter >= std::max<qsizetype>(1, candidate.wordCount - 1)) {
                    const auto later = windowDistance(tokens, i + 1, shorter, candidate);
                    if (later && *later <= *distance)
                        continue;
                }
                output += candidate.term;
                output += tokens[i + static_cast<size_t>(length) - 1].trailing;
                i += static_cast<size_t>(length);
                replaced = true;
                break;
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
