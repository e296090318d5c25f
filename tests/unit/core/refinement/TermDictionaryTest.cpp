#include "core/refinement/TermDictionary.h"

#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <vector>

namespace kestrune {
namespace {

TermDictionary dictionary(const std::vector<const char16_t*>& terms)
{
    TermDictionary result;
    for (const char16_t* term : terms)
        result.terms.append(QString::fromUtf16(term));
    return result;
}

struct CorrectionCase {
    std::vector<const char16_t*> terms;
    const char16_t* input;
    const char16_t* expected;
};

void PrintTo(const CorrectionCase& c, std::ostream* os)
{
    *os << QString::fromUtf16(c.input).toStdString();
}

class Corrections : public ::testing::TestWithParam<CorrectionCase> {};

TEST_P(Corrections, RewritesNearMissesAndKeepsEverythingElse)
{
    const CorrectionCase& c = GetParam();
    EXPECT_EQ(dictionary(c.terms).applyCorrections(QString::fromUtf16(c.input)),
              QString::fromUtf16(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    TermDictionary, Corrections,
    ::testing::Values(
        // Case, spacing, a wrong letter; the allowance grows with the key's length.
        CorrectionCase{{u"Kestrune"}, u"I use kestrune daily.", u"I use Kestrune daily."},
        CorrectionCase{{u"Kestrune"}, u"kest rune", u"Kestrune"},
        CorrectionCase{{u"Kestrune"}, u"kestrine", u"Kestrune"},
        CorrectionCase{{u"Kestrune"}, u"KESTRUNE!", u"Kestrune!"},
        CorrectionCase{{u"Kestrune"}, u"Kest-Rune works", u"Kestrune works"},
        CorrectionCase{{u"Kestrune"}, u"Kestrel", u"Kestrel"},
        CorrectionCase{{u"API"}, u"the api and the APE", u"the API and the APE"},
        CorrectionCase{{u"Qwen"}, u"qwan", u"Qwen"},
        CorrectionCase{{u"Qwen"}, u"qxan", u"qxan"},
        CorrectionCase{{u"Kubernetes"}, u"cubernetis cluster", u"Kubernetes cluster"},
        // Diacritics and case folded without a locale, in several scripts.
        CorrectionCase{{u"Zoë"}, u"zoe and ZOE.", u"Zoë and Zoë."},
        CorrectionCase{{u"Zoë"}, u"Zoe\u0308", u"Zoë"},
        CorrectionCase{{u"Ärger"}, u"arger", u"Ärger"},
        CorrectionCase{{u"Straße"}, u"STRASSE, strasse", u"Straße, Straße"},
        CorrectionCase{{u"Łódź"}, u"w lodz", u"w Łódź"},
        CorrectionCase{{u"Wrocław"}, u"we Wroclawiu", u"we Wroclawiu"},
        CorrectionCase{{u"Wrocław"}, u"do wroclaw.", u"do Wrocław."},
        CorrectionCase{{u"Σωκράτης"}, u"ο ΣΩΚΡΑΤΗΣ είπε", u"ο Σωκράτης είπε"},
        CorrectionCase{{u"ガンダム"}, u"カンタム", u"ガンダム"},
        CorrectionCase{{u"東京"}, u"東京、京都", u"東京、京都"},
        CorrectionCase{{u"東京"}, u"とうきょう 东京", u"とうきょう 东京"},
        CorrectionCase{{u"Kestrune"}, u"I ❤️ kestrune 👍🏽", u"I ❤️ Kestrune 👍🏽"},
        // Multi-word terms: the longer key first; punctuation between matched words is lost.
        CorrectionCase{{u"Kestrune", u"Kestrune Cloud"}, u"kestrune cloud", u"Kestrune Cloud"},
        CorrectionCase{{u"Kestrune Cloud"}, u"kestrune, cloud!", u"Kestrune Cloud!"},
        CorrectionCase{{u"Kestrune Cloud"}, u"KestruneCloud", u"Kestrune Cloud"},
        // Leading punctuation sits in a token with no word and survives.
        CorrectionCase{{u"Kestrune"}, u"¿kest rune?", u"¿Kestrune?"},
        CorrectionCase{{u"Kestrune Cloud"}, u"(kestrune cloud)", u"(Kestrune Cloud)"},
        // An apostrophe splits a word.
        CorrectionCase{{u"Don"}, u"don’t", u"Don’t"},
        // Texts without letters or digits, and texts where nothing matches, come back unchanged.
        CorrectionCase{{u"Kestrune"}, u"  ... -- !? ", u"  ... -- !? "},
        CorrectionCase{{u"Kestrune"}, u"\tline one\n\nline two  ", u"\tline one\n\nline two  "},
        CorrectionCase{{u"Kestrune"}, u"", u""},
        CorrectionCase{{u"   ", u"--"}, u"kestrune", u"kestrune"}));

// A window must not swallow the short word before the term, but it still joins a term that was
// split in two.
INSTANTIATE_TEST_SUITE_P(
    LongerWindow, Corrections,
    ::testing::Values(
        CorrectionCase{{u"Kestrune"}, u"I bought a kestrune", u"I bought a Kestrune"},
        CorrectionCase{{u"Kestrune"}, u"x estrune", u"x Kestrune"},      // equally close: kept
        CorrectionCase{{u"Kestrune"}, u"k estrune", u"Kestrune"},        // split: joined
        CorrectionCase{{u"Kestrune"}, u"a kest rune", u"a Kestrune"},
        CorrectionCase{{u"Xkestrune"}, u"x kestrune", u"Xkestrune"},     // longer is closer
        CorrectionCase{{u"Kestrune Cloud"}, u"a kestrune cloud", u"a Kestrune Cloud"},
        CorrectionCase{{u"Kestrune"}, u", kestrune", u", Kestrune"},
        CorrectionCase{{u"Kestrune Cloud"}, u"try KestruneCloud now", u"try Kestrune Cloud now"},
        CorrectionCase{{u"Kestrune Cloud"}, u"kestrune cloudy day", u"Kestrune Cloud day"},
        // The declined window leaves the other terms free to match the short word.
        CorrectionCase{{u"Kestrune", u"AI"}, u"ai kestrune", u"AI Kestrune"}));

// A shorter window gives way when the window one word longer at the same place is closer, so a
// split term is joined whole; it still wins when the longer one is no closer.
INSTANTIATE_TEST_SUITE_P(
    ShorterWindow, Corrections,
    ::testing::Values(
        CorrectionCase{{u"Open AI"}, u"open ai rocks", u"Open AI rocks"},
        CorrectionCase{{u"Kestrune"}, u"kestru ne works", u"Kestrune works"},
        CorrectionCase{{u"Node.js"}, u"node.js server", u"Node.js server"},
        CorrectionCase{{u"Open AI"}, u"open rocks", u"Open AI rocks"},
        CorrectionCase{{u"Kestrune"}, u"kestrun ok", u"Kestrune ok"},
        CorrectionCase{{u"Kestrune"}, u"kestrune nice", u"Kestrune nice"}));

// The term's own symbols are written once, and a word with other symbols of its own is another
// word.
INSTANTIATE_TEST_SUITE_P(
    Symbols, Corrections,
    ::testing::Values(
        CorrectionCase{{u"C#"}, u"use c# daily", u"use C# daily"},
        CorrectionCase{{u"C++"}, u"I like c++ and C#", u"I like C++ and C#"},
        CorrectionCase{{u"C#"}, u"I use c#.", u"I use C#."},
        CorrectionCase{{u"C#"}, u"I use c. Then", u"I use c. Then"},
        CorrectionCase{{u"C++"}, u"c and rust", u"C++ and rust"},
        CorrectionCase{{u".NET"}, u"use .net daily", u"use .NET daily"},
        CorrectionCase{{u".NET"}, u"the net result", u"the .NET result"},
        CorrectionCase{{u"Kestrune"}, u"kestrune#1 kestrune++", u"Kestrune#1 Kestrune++"}));

TEST(TermDictionary, NormalisesTrimsAndDropsLaterDuplicates)
{
    EXPECT_EQ(dictionary({u"  Kestrune ", u"kestrune", u""}).normalizedTerms(),
              QStringList{QStringLiteral("Kestrune")});
    EXPECT_EQ(dictionary({u"\n Zoë\t", u"ZOË", u"Straße", u"STRASSE", u"  "}).normalizedTerms(),
              (QStringList{QStringLiteral(u"Zoë"), QStringLiteral(u"Straße"),
                           QStringLiteral(u"STRASSE")}));
    EXPECT_TRUE(dictionary({u" ", u"\n"}).isEmpty());
    // The same term typed composed and decomposed is one term.
    const TermDictionary zoe = dictionary({u"Zo\u00EB", u"Zoe\u0308", u"ZOE\u0308"});
    EXPECT_EQ(zoe.normalizedTerms(), QStringList{QStringLiteral(u"Zo\u00EB")});
    EXPECT_EQ(zoe.cleanupHint(), QStringLiteral(u"Zo\u00EB"));
    EXPECT_EQ(zoe.asrPrompt(800), QStringLiteral(u"This recording may mention Zo\u00EB."));
    EXPECT_FALSE(TermDictionary::defaultDictionary().isEmpty());
    EXPECT_EQ(TermDictionary::defaultDictionary().terms, QStringList{QStringLiteral("Kestrune")});
}

TEST(TermDictionary, CleanupHintJoinsNormalisedTerms)
{
    EXPECT_EQ(dictionary({u"Kestrune", u" Zoë ", u"kestrune"}).cleanupHint(),
              QStringLiteral(u"Kestrune, Zoë"));
    EXPECT_EQ(dictionary({}).cleanupHint(), std::nullopt);
    EXPECT_EQ(dictionary({u"  ", u""}).cleanupHint(), std::nullopt);
}

TEST(TermDictionary, AsrPromptListsTheTermsThatFitTheBudget)
{
    const auto opening = QStringLiteral("This recording may mention ");
    EXPECT_EQ(dictionary({u"Alpha"}).asrPrompt(800), opening + "Alpha.");
    EXPECT_EQ(dictionary({u"Alpha", u"Beta"}).asrPrompt(800), opening + "Alpha and Beta.");
    EXPECT_EQ(dictionary({u"Alpha", u"Beta", u"Gamma"}).asrPrompt(800),
              opening + "Alpha, Beta, and Gamma.");
    EXPECT_EQ(dictionary({u"Alpha", u"Beta"}).asrPrompt(10), opening + "Alpha.");
    EXPECT_EQ(dictionary({u"Alpha", u"Beta"}).asrPrompt(13), opening + "Alpha and Beta.");
    EXPECT_EQ(dictionary({u"Alpha"}).asrPrompt(6), std::nullopt);
    EXPECT_EQ(dictionary({u"Alpha"}).asrPrompt(0), std::nullopt);
    EXPECT_EQ(dictionary({}).asrPrompt(800), std::nullopt);
    // The first term that does not fit ends the list, even when a later one would.
    EXPECT_EQ(dictionary({u"Alpha", u"Kubernetes", u"Zo"}).asrPrompt(16), opening + "Alpha.");
    // Lengths are counted in characters: each of these costs 1 + 2.
    EXPECT_EQ(dictionary({u"👨\u200D👩\u200D👧", u"e\u0301", u"東"}).asrPrompt(9),
              opening + QStringLiteral(u"👨\u200D👩\u200D👧, e\u0301, and 東."));
}

TEST(TermDictionary, FoldedKeyIgnoresCaseDiacriticsAndSeparators)
{
    struct Case {
        const char16_t* text;
        const char16_t* key;
    };
    const Case cases[] = {
        {u"Kest-Rune", u"kestrune"},  {u"Ärger", u"arger"},     {u"A\u0308rger", u"arger"},
        {u"Straße", u"strasse"},      {u"ẞ", u"ss"},            {u"Łódź", u"łodz"},
        {u"ΣΩΚΡΆΤΗΣ", u"σωκρατησ"},   {u"Crème brûlée", u"cremebrulee"},
        {u"İstanbul", u"istanbul"},   {u"ガンダム", u"カンタム"}, {u"東京 2024", u"東京2024"},
        {u"I ❤️ it!", u"iit"},         {u"...", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TermDictionary::foldedKey(QString::fromUtf16(c.text)), QString::fromUtf16(c.key))
            << QString::fromUtf16(c.text).toStdString();
}

TEST(TermDictionary, JsonFormRoundTripsAndRejectsWrongShapes)
{
    const TermDictionary original = dictionary({u" Kestrune ", u"Zoë", u""});
    const QJsonObject json = original.toJson();
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact),
              QByteArray(R"({"terms":[" Kestrune ","Zoë",""]})"));
    EXPECT_EQ(TermDictionary::fromJson(json), original);

    EXPECT_EQ(TermDictionary::fromJson(QJsonObject{}), std::nullopt);
    EXPECT_EQ(TermDictionary::fromJson(QJsonObject{{"terms", "Kestrune"}}), std::nullopt);
    EXPECT_EQ(TermDictionary::fromJson(QJsonObject{{"terms", QJsonArray{"a", 1}}}), std::nullopt);
    EXPECT_EQ(TermDictionary::fromJson(QJsonObject{{"terms", QJsonArray{}}}), TermDictionary{});
}

} // namespace
} // namespace kestrune
