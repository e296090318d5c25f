#include "core/speech/TranscriptNormalization.h"

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <array>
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

    std::array<std::unique_ptr<icu::RegexPattern>, 3> spans{
        compile(uR"(\[[^\]]*\])"), compile(uR"(\([^\)]*\))"), compile(u"\u266A[^\u266A]*\u266A")};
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
    icu::UnicodeString current =
        trim(icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size())));
    for (const auto& span : p.spans)
        current = replaceAll(*span, current, icu::UnicodeString());
    current = trim(replaceAll(*p.whiteSpace, current, icu::UnicodeString(u" ")));
    const QString result(reinterpret_cast<const QChar*>(current.getBuffer()), current.length());
    return nonSpeechMarkers().contains(result) ? QString() : result;
}

} // namespace kestrune
