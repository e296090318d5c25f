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
    const auto clusters = characters(text);
    if (static_cast<qsizetype>(clusters.size()) <= count)
        return text;
    const qsizetype end = clusters[static_cast<size_t>(count)].data() - text.constData();
    return text.first(end);
}

qsizetype characterEditDistance(QStringView a, QStringView b)
{
    const auto left = characters(a);
    const auto right = characters(b);
    if (left.empty())
        return static_cast<qsizetype>(right.size());
    if (right.empty())
        return static_cast<qsizetype>(left.size());

    // Two rolling rows of the dynamic-programming table.
    std::vector<qsizetype> previous(right.size() + 1);
    std::vector<qsizetype> current(right.size() + 1);
    std::iota(previous.begin(), previous.end(), qsizetype{0});
    for (size_t i = 1; i <= left.size(); ++i) {
        current[0] = static_cast<qsizetype>(i);
        for (size_t j = 1; j <= right.size(); ++j) {
            const qsizetype substitution = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[right.size()];
}

} // namespace kestrune
