#include "core/refinement/Characters.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(Characters, CountsGraphemeClustersNotCodeUnits)
{
    EXPECT_EQ(characterCount(u""), 0);
    EXPECT_EQ(characterCount(u"abc"), 3);
    EXPECT_EQ(characterCount(u"e\u0301"), 1);                           // e + combining acute
    EXPECT_EQ(characterCount(u"👍🏽"), 1);                                // skin-tone modifier
    EXPECT_EQ(characterCount(u"👨\u200D👩\u200D👧"), 1);                 // joined family
    EXPECT_EQ(characterCount(u"🇵🇱🇩🇪"), 2);                             // two flags
    EXPECT_EQ(characterCount(u"한국어"), 3);
    EXPECT_EQ(characterCount(u"\u1112\u1161\u11AB"), 1);                // one syllable as jamo
}

TEST(Characters, SplitsIntoViewsThatRebuildTheText)
{
    const QString text = QStringLiteral(u"Zoe\u0308 👍🏽!");
    const auto parts = characters(text);
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[2], u"e\u0308");
    EXPECT_EQ(parts[4], u"👍🏽");
    QString rebuilt;
    for (QStringView part : parts)
        rebuilt += part;
    EXPECT_EQ(rebuilt, text);
}

TEST(Characters, FirstCharactersNeverCutsACluster)
{
    const QString text = QStringLiteral(u"a👨\u200D👩\u200D👧e\u0301z");
    EXPECT_EQ(firstCharacters(text, 0), QString());
    EXPECT_EQ(firstCharacters(text, 2), QStringLiteral(u"a👨\u200D👩\u200D👧"));
    EXPECT_EQ(firstCharacters(text, 3), QStringLiteral(u"a👨\u200D👩\u200D👧e\u0301"));
    EXPECT_EQ(firstCharacters(text, 4), text);
    EXPECT_EQ(firstCharacters(text, 200), text);
    const QString huge = QString(3'000'000, u'x') + text;
    EXPECT_EQ(firstCharacters(huge, 200), QString(200, u'x'));
    EXPECT_EQ(firstCharacters(QString(199, u'x') + text, 201), QString(199, u'x') + QStringLiteral(u"a👨\u200D👩\u200D👧"));
}

TEST(Characters, EditDistanceCountsWholeCharacters)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        qsizetype distance;
    };
    const Case cases[] = {
        {u"", u"", 0},
        {u"", u"kestrune", 8},
        {u"kestrune", u"", 8},
        {u"kestrune", u"kestrune", 0},
        {u"kestrune", u"kestrine", 1},
        {u"kestrune", u"kestrel", 3},
        {u"kitten", u"sitting", 3},
        {u"flaw", u"lawn", 2},
        {u"a👨\u200D👩\u200D👧", u"ab", 1},     // the family is one substitution, not five
        {u"ce\u0301", u"ce", 1},
        {u"東京", u"京都", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(characterEditDistance(c.a, c.b), c.distance)
            << QString::fromUtf16(c.a).toStdString() << " / "
            << QString::fromUtf16(c.b).toStdString();
        EXPECT_EQ(characterEditDistance(c.b, c.a), c.distance);
    }
}

TEST(Characters, RemovingControlCharactersKeepsLinesAndTabs)
{
    using namespace std::string_view_literals;
    struct Case {
        std::u16string_view input;
        std::u16string_view expected;
    };
    const Case cases[] = {
        {u"plain text"sv, u"plain text"sv},
        {u"tab\tline\nend"sv, u"tab\tline\nend"sv},
        {u"\x1b[31mred\x1b[0m"sv, u"[31mred[0m"sv},
        {u"a\rb\r\nc\vd\fe\x85" u"f"sv, u"a\nb\nc\nd\ne\nf"sv},
        {u"nul\x00-del\x7f-c1\x9b-bell\x07"sv, u"nul-del-c1-bell"sv},
        {u"Zoë 👍🏽 \u200Bzero-width"sv, u"Zoë 👍🏽 \u200Bzero-width"sv},
    };
    for (const Case& c : cases) {
        const QString input = QString::fromUtf16(c.input.data(), qsizetype(c.input.size()));
        EXPECT_EQ(removingControlCharacters(input), QString::fromUtf16(c.expected.data(), qsizetype(c.expected.size())))
            << input.toStdString();
    }
}

} // namespace
} // namespace kestrune
