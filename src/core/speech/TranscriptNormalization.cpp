#include "core/speech/TranscriptNormalization.h"

#include "core/refinement/Characters.h"

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

namespace kestrune {

namespace {

// ICU regular expressions and properties: "white space" and `\s` mean exactly what the Unicode
// tables say, whatever the script.
std::unique_ptr<icu::RegexPattern> compile(const char16_t* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, parseError, status));
    if (U_FAILURE(status))
        throw std::logic_error("invalid transcript pattern");
    return compiled;
}

struct Patterns {
    Patterns()
    {
        UErrorCode status = U_ZERO_ERROR;
        trimmed.applyPattern(icu::UnicodeString(u"[\\p{Z}\\u0009-\\u000D\\u0085]"), status);
        if (U_FAILURE(status))
            throw std::logic_error("invalid white-space set");
        trimmed.freeze();
    }

    std::unique_ptr<icu::RegexPattern> whiteSpace = compile(uR"(\s+)");
    // White space and line breaks: the separators (Z*), tab to carriage return, and NEXT LINE.
    icu::UnicodeSet trimmed;
};

const Patterns& patterns()
{
    static const Patterns instance;
    return instance;
}

icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString result = matcher->replaceAll(replacement, status);
    return U_FAILURE(status) ? text : result;
}

// Removes every match of `open [^close]* close`, scanning left to right as a regular expression's
// replace-all does: a match starts at an opening character and ends at the first closing one after
// it. In one pass: once no closing character follows, no later opening one can match either (the
// pattern's backtracking search would try each of them to the end, quadratic in unclosed
// brackets).
icu::UnicodeString removingSpans(const icu::UnicodeString& text, char16_t open, char16_t close)
{
    icu::UnicodeString result;
    const int32_t length = text.length();
    int32_t copied = 0;
    int32_t position = text.indexOf(open);
    while (position >= 0) {
        const int32_t end = text.indexOf(close, position + 1);
        if (end < 0)
            break;
        result.append(text, copied, position - copied);
        copied = end + 1;
        position = text.indexOf(open, copied);
    }
    result.append(text, copied, length - copied);
    return result;
}

icu::UnicodeString trim(const icu::UnicodeString& text)
{
    const icu::UnicodeSet& set = patterns().trimmed;
    const int32_t start = set.span(text.getBuffer(), text.length(), USET_SPAN_CONTAINED);
    const int32_t end = set.spanBack(text.getBuffer(), text.length(), USET_SPAN_CONTAINED);
    return start >= end ? icu::UnicodeString() : icu::UnicodeString(text, start, end - start);
}

} // namespace

const QStringList& nonSpeechMarkers()
{
    static const QStringList markers{QString(), QStringLiteral("."), QStringLiteral("-"),
                                     QStringLiteral("...")};
    return markers;
}

QString normalizeTranscript(const QString& text)
{
    const Patterns& p = patterns();
    // Control characters never reach the text that is pasted (an escape could steer a terminal).
    const QString visible = removingControlCharacters(text);
    icu::UnicodeString current =
        trim(icu::UnicodeString(reinterpret_cast<const char16_t*>(visible.utf16()), int32_t(visible.size())));
    current = removingSpans(current, u'[', u']');
    current = removingSpans(current, u'(', u')');
    current = removingSpans(current, u'\u266A', u'\u266A');
    current = trim(replaceAll(*p.whiteSpace, current, icu::UnicodeString(u" ")));
    const QString result(reinterpret_cast<const QChar*>(current.getBuffer()), current.length());
    return nonSpeechMarkers().contains(result) ? QString() : result;
}

} // namespace kestrune
