#include "core/refinement/Characters.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace kestrune {

namespace {

// Creating a break iterator loads rule data; one per thread is kept and reused.
icu::BreakIterator& characterBreaks()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made)
            throw std::runtime_error("ICU character break rules are unavailable");
        return made;
    }();
    return *iterator;
}

} // namespace

std::vector<QStringView> characters(QStringView text)
{
    std::vector<QStringView> result;
    if (text.isEmpty())
        return result;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUChars(nullptr, reinterpret_cast<const UChar*>(text.utf16()),
                                    text.size(), &status);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(utext, status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        throw std::runtime_error("ICU could not split text into characters");
    }
    qsizetype start = breaks.first();
    for (qsizetype end = breaks.next(); end != icu::BreakIterator::DONE; end = breaks.next()) {
        result.push_back(text.sliced(start, end - start));
        start = end;
    }
    utext_close(utext);
    return result;
}

qsizetype characterCount(QStringView text)
{
    return static_cast<qsizetype>(characters(text).size());
}

QString firstCharacters(const QString& text, qsizetype count)
{
    if (count <= 0 || text.isEmpty())
        return count <= 0 ? QString() : text;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUChars(nullptr, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(utext, status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        throw std::runtime_error("ICU could not split text into characters");
    }
    breaks.first();
    // The end of the count-th character; DONE when the text has fewer.
    const int32_t end = breaks.next(static_cast<int32_t>(std::min<qsizetype>(count, INT32_MAX)));
    utext_close(utext);
    return end == icu::BreakIterator::DONE ? text : text.first(end);
}

QString removingControlCharacters(const QString& text)
{
    const auto isControl = [](char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); };
    if (std::none_of(text.cbegin(), text.cend(), [&](QChar c) { return isControl(c.unicode()) && c != u'\n' && c != u'\t'; }))
        return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isControl(c) || c == u'\n' || c == u'\t') {
            result += QChar(c);
        } else if (c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85) {
            if (!(c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'))
                result += u'\n';
        }
    }
    return result;
}

std::vector<char32_t> CharacterNumbers::of(QStringView text)
{
    std::vector<char32_t> numbers;
    for (QStringView character : characters(text)) {
        if (character.size() == 1) {
            numbers.push_back(character.front().unicode());
        } else if (character.size() == 2 && QChar::isSurrogate(character.front().unicode())) {
            numbers.push_back(QChar::surrogateToUcs4(character[0], character[1]));
        } else {
            const auto [entry, added] = m_longer.try_emplace(character.toString(), m_next);
            m_next += added ? 1 : 0;
            numbers.push_back(entry->second);
        }
    }
    return numbers;
}

std::optional<qsizetype> boundedEditDistance(const std::vector<char32_t>& a, const std::vector<char32_t>& b,
                                             qsizetype limit)
{
    // Two rolling rows of the dynamic-programming table, kept between calls.
    thread_local std::vector<qsizetype> previous;
    thread_local std::vector<qsizetype> current;
    previous.resize(b.size() + 1);
    current.resize(b.size() + 1);
    std::iota(previous.begin(), previous.end(), qsizetype{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<qsizetype>(i);
        qsizetype rowMinimum = current[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            const qsizetype substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            rowMinimum = std::min(rowMinimum, current[j]);
        }
        if (rowMinimum > limit)
            return std::nullopt;
        std::swap(previous, current);
    }
    return previous[b.size()] <= limit ? std::optional(previous[b.size()]) : std::nullopt;
}

qsizetype characterEditDistance(QStringView a, QStringView b)
{
    CharacterNumbers numbers;
    return *boundedEditDistance(numbers.of(a), numbers.of(b), std::max(a.size(), b.size()));
}

} // namespace kestrune
