#include "core/speech/TranscriptNormalization.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <random>
#include <thread>

using namespace kestrune;

namespace {

struct Case {
    const char* input;
    const char* expected;
};

void check(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeTranscript(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
            << "input: '" << c.input << "'";
    }
}

} // namespace

TEST(NormalizeTranscript, RemovesMarkersAndSpans)
{
    check({
        {"  [BLANK_AUDIO]  ", ""},
        {"(music) Hello   world ♪ la la ♪.", "Hello world ."},
        {"...", ""},
        {"-", ""},
        {".", ""},
        {"", ""},
        {"   \n\t ", ""},
        {"Hello.", "Hello."},
        {"[a [b] c]", "c]"},
        {"unclosed [ bracket", "unclosed [ bracket"},
        {"a single ♪ note", "a single ♪ note"},
        {"(a) b (c) d", "b d"},
        {"( . )", ""},
        {"[.]...", ""},
        {"x (unclosed", "x (unclosed"},
        {"close) only]", "close) only]"},
        {"♪ one ♪ two ♪ three ♪", "two"},
        {"-- ", "--"},
        {"Hello", "Hello"},
    });
}

TEST(NormalizeTranscript, WhiteSpace)
{
    check({
        {"line one\nline two\r\nline three", "line one line two line three"},
        {"tab\tand\u000Bvertical\u000Cfeed", "tab and vertical feed"},
        {"\u00A0no-break\u00A0space\u00A0", "no-break space"},
        {"ideographic\u3000space", "ideographic space"},
        {"\u2028separators\u2029", "separators"},
        {"next\u0085line", "next line"},
        {"em\u2003space", "em space"},
        {"[x]\n(y)\n", ""},
        {"a [x] b", "a b"},
    });
}

TEST(NormalizeTranscript, KeepsTextOfEveryScript)
{
    check({
        {"  Café, naïve résumé  ", "Café, naïve résumé"},
        {"Die Straße ist groß.", "Die Straße ist groß."},
        {"Zażółć gęślą jaźń  [muzyka]", "Zażółć gęślą jaźń"},
        {"Καλημέρα   κόσμε (μουσική)", "Καλημέρα κόσμε"},
        {"你好，世界。 [笑声]", "你好，世界。"},
        {"こんにちは　世界", "こんにちは 世界"},
        {"안녕하세요 (박수)", "안녕하세요"},
        {"Привет,\nмир", "Привет, мир"},
        {"مرحبا بالعالم", "مرحبا بالعالم"},
        {"👍🏽 great 🎉  ♪🎵♪", "👍🏽 great 🎉"},
        {"👨‍👩‍👧 family", "👨‍👩‍👧 family"},
        // Combining marks stay attached; no normalisation form is applied.
        {"e\u0301 cafe\u0301", "e\u0301 cafe\u0301"},
    });
}

// Escape sequences and NUL never reach the pasted text; line-breaking controls separate words.
TEST(NormalizeTranscript, RemovesControlCharacters)
{
    check({
        {"Hello\x1b[201~ world", "Hello[201~ world"},
        {"a\x7f" "b\x07" "c", "abc"},
        {"one\rtwo\vthree\ffour", "one two three four"},
        {"\xc2\x9b" "31m red \xc2\x85" "next", "31m red next"},
        {"\x1b", ""},
    });
    EXPECT_EQ(normalizeTranscript(QString("nul") + QChar(0) + "byte"), "nulbyte");
}

// Span removal scans once; its result is that of the three patterns applied one after another,
// checked on many small texts made of the characters that matter.
TEST(NormalizeTranscript, SpansMatchThePatternsOnRandomTexts)
{
    const QList<QRegularExpression> spans{QRegularExpression(QStringLiteral(R"(\[[^\]]*\])")),
                                          QRegularExpression(QStringLiteral(R"(\([^\)]*\))")),
                                          QRegularExpression(QStringLiteral(u"\u266A[^\u266A]*\u266A"))};
    const QString alphabet = QStringLiteral(u"[]()\u266A ab\n");
    std::mt19937 random(8);
    for (int n = 0; n < 3000; ++n) {
        QString text;
        const int length = std::uniform_int_distribution(0, 24)(random);
        for (int i = 0; i < length; ++i)
            text += alphabet[std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(random)];
        QString expected = text.trimmed();
        for (const QRegularExpression& span : spans)
            expected.replace(span, QString());
        expected = expected.simplified();
        if (nonSpeechMarkers().contains(expected))
            expected.clear();
        ASSERT_EQ(normalizeTranscript(text), expected) << text.toStdString();
    }
}

TEST(NormalizeTranscript, MarkerComparisonIsExact)
{
    check({{"…", "…"}, {". .", ". ."}, {"....", "...."}, {"_", "_"}});
}

TEST(NormalizeTranscript, SafeFromSeveralThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (normalizeTranscript(QStringLiteral(" (x) a  b [y] ")) != QStringLiteral("a b"))
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
