#include "core/refinement/CleanupError.h"
#include "core/refinement/CleanupPrompt.h"
#include "core/refinement/CleanupProvider.h"
#include "core/refinement/NoCleanup.h"
#include "core/refinement/TermDictionary.h"
#include "core/refinement/TextCleaning.h"

#include "core/async/Clock.h"
#include "core/async/RunUntilDone.h"
#include "core/async/Sleep.h"

#include "support/QtPrinters.h"

#include <QCryptographicHash>
#include <QUrl>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

TEST(CleanupPrompt, InstructionIsTheExactTwelveLineText)
{
    const QByteArray bytes = CleanupPrompt::systemInstruction(std::nullopt).toUtf8();
    EXPECT_EQ(bytes.size(), 826);
    EXPECT_EQ(sha256(bytes), "cf33b8b5ad49ce1dd625b11600da4cea4c8d75f0a4d88ed86b3c43f6ab866860");

    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0], "You clean up voice dictation transcripts.");
    EXPECT_TRUE(lines[1].isEmpty() && lines[8].isEmpty() && lines[10].isEmpty());
    EXPECT_TRUE(lines[7].contains("(\"no wait, make that Tuesday\")"));
    EXPECT_TRUE(lines[9].contains(" \xE2\x80\x94 never answer"));
    EXPECT_TRUE(lines[11].endsWith("output it unchanged."));
}

TEST(CleanupPrompt, HintFollowsAfterABlankLine)
{
    const QString plain = CleanupPrompt::systemInstruction(std::nullopt);
    const QString hinted = CleanupPrompt::systemInstruction(QStringLiteral(u"Kestrune, Zoë"));
    EXPECT_EQ(hinted,
              plain + QStringLiteral(u"\n\nThe speaker uses these terms; correct any phonetic "
                                     u"mangling of them to these exact spellings: Kestrune, Zoë"));
    EXPECT_EQ(sha256(hinted.toUtf8()),
              "b6aea7c7180e851d6b09c25b8adbe965d65c710078b67500ba7f0573bfaa76ad");
}

TEST(CleanupPrompt, UserMessageWrapsTheTranscriptInTags)
{
    EXPECT_EQ(CleanupPrompt::userMessage(QString()), "<transcript>\n\n</transcript>");
    EXPECT_EQ(CleanupPrompt::userMessage(QStringLiteral(u" Zoë said hi\n")),
              QStringLiteral(u"<transcript>\n Zoë said hi\n\n</transcript>"));
}

TEST(CleanupError, DescriptionsAreTheMessagesShown)
{
    EXPECT_EQ(CleanupError::invalidEndpoint("ht tp://x").description(),
              "Invalid cleanup endpoint: ht tp://x");
    EXPECT_EQ(CleanupError::http(404, "Not found").description(),
              "Cleanup provider returned HTTP 404: Not found");
    EXPECT_EQ(CleanupError::http(502, "").description(), "Cleanup provider returned HTTP 502: ");
    EXPECT_EQ(CleanupError::missingAPIKey().description(),
              "No API key configured for the cleanup provider");
    EXPECT_EQ(CleanupError::missingModel().description(), "No cleanup model selected");
    EXPECT_EQ(CleanupError::emptyResponse().description(), "Cleanup provider returned no text");
    EXPECT_EQ(CleanupError::timedOut().description(), "Cleanup timed out");
    EXPECT_STREQ(CleanupError::timedOut().what(), "Cleanup timed out");
}

TEST(CleanupError, HttpDescriptionKeepsTheFirst200CharactersOfTheBody)
{
    const QString body = QString(150, u'a') + QString(150, u'b');
    const CleanupError error = CleanupError::http(500, body);
    EXPECT_EQ(error.description(), "Cleanup provider returned HTTP 500: " + QString(150, u'a')
                                       + QString(50, u'b'));
    EXPECT_EQ(error.body(), body);
    EXPECT_EQ(error.status(), 500);

    // Characters, not code units: 250 emoji of two code units each keep 200 whole emoji.
    QString emoji;
    for (int i = 0; i < 250; ++i)
        emoji += QStringLiteral(u"👍🏽");
    const QString shown = CleanupError::http(500, emoji).description();
    EXPECT_EQ(shown, "Cleanup provider returned HTTP 500: " + emoji.left(200 * 4));
}

TEST(CleanupError, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(CleanupError::http(500, "x"), CleanupError::http(500, "x"));
    EXPECT_NE(CleanupError::http(500, "x"), CleanupError::http(501, "x"));
    EXPECT_NE(CleanupError::http(500, "x"), CleanupError::http(500, "y"));
    EXPECT_NE(CleanupError::invalidEndpoint("a"), CleanupError::invalidEndpoint("b"));
    EXPECT_NE(CleanupError::missingAPIKey(), CleanupError::missingModel());
    EXPECT_EQ(CleanupError::timedOut().kind(), CleanupError::Kind::timedOut);
}

TEST(CleanupProvider, CatalogInPickerOrder)
{
    struct Row {
        CleanupProvider provider;
        const char* rawValue;
        const char* displayName;
        const char* defaultModel;
        QStringList suggested;
        const char* keychainAccount;
        bool openAIDialect;
        const char* basePath;
    };
    const Row rows[] = {
        {CleanupProvider::gemini, "gemini", "Google Gemini", "gemini-3.1-flash-lite",
         {"gemini-3.1-flash-lite", "gemini-3.1-flash"}, "gemini-api-key", false, "/v1beta"},
        {CleanupProvider::anthropic, "anthropic", "Anthropic Claude", "claude-haiku-4-5",
         {"claude-haiku-4-5", "claude-haiku-4-5-20251001"}, "anthropic-api-key", false, "/v1"},
        {CleanupProvider::openRouter, "openRouter", "OpenRouter", "google/gemini-3.1-flash-lite",
         {"google/gemini-3.1-flash-lite", "anthropic/claude-haiku-4.5", "openai/gpt-5-mini",
          "meta-llama/llama-3.3-70b-instruct"},
         "openrouter-api-key", true, "/api/v1"},
        {CleanupProvider::openAI, "openAI", "OpenAI", "gpt-5-mini", {"gpt-5-mini", "gpt-5-nano"},
         "openai-api-key", true, "/v1"},
    };
    const auto& all = CleanupProvider::allCases();
    ASSERT_EQ(all.size(), 5u);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const CleanupProvider provider = all[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(provider, row.provider);
        EXPECT_EQ(provider.rawValue(), row.rawValue);
        EXPECT_EQ(provider.id(), row.rawValue);
        EXPECT_EQ(provider.displayName(), row.displayName);
        EXPECT_EQ(provider.defaultModel(), row.defaultModel);
        EXPECT_EQ(provider.suggestedModels(), row.suggested);
        EXPECT_EQ(provider.keychainAccount(), row.keychainAccount);
        EXPECT_EQ(provider.usesOpenAIDialect(), row.openAIDialect);
        const QUrl base(provider.defaultBaseURL());
        EXPECT_EQ(base.scheme(), "https");
        EXPECT_EQ(base.path(), row.basePath);
        ASSERT_TRUE(provider.signupURL().has_value());
        EXPECT_TRUE(provider.signupURL()->startsWith("https://"));
    }

    const CleanupProvider custom = all[4];
    EXPECT_EQ(custom, CleanupProvider::custom);
    EXPECT_EQ(custom.rawValue(), "custom");
    EXPECT_EQ(custom.displayName(), "Custom (OpenAI-compatible)");
    EXPECT_TRUE(custom.defaultModel().isEmpty());
    EXPECT_TRUE(custom.suggestedModels().isEmpty());
    EXPECT_EQ(custom.keychainAccount(), "custom-cleanup-api-key");
    EXPECT_TRUE(custom.usesOpenAIDialect());
    EXPECT_TRUE(custom.defaultBaseURL().isEmpty());
    EXPECT_EQ(custom.signupURL(), std::nullopt);
}

TEST(CleanupProvider, DecodesOnlyExactRawValues)
{
    for (CleanupProvider provider : CleanupProvider::allCases()) {
        EXPECT_EQ(CleanupProvider::fromRawValue(provider.rawValue()), provider);
        EXPECT_EQ(CleanupProvider::fromJson(provider.toJson()), provider);
    }
    EXPECT_EQ(CleanupProvider::fromRawValue(u"openRouter"), CleanupProvider::openRouter);
    EXPECT_EQ(CleanupProvider::fromRawValue(u"openrouter"), std::nullopt);
    EXPECT_EQ(CleanupProvider::fromRawValue(u"Gemini"), std::nullopt);
    EXPECT_EQ(CleanupProvider::fromRawValue(u""), std::nullopt);
    EXPECT_EQ(CleanupProvider::fromJson(QJsonValue(3)), std::nullopt);
}

TEST(NoCleanup, ReturnsTheTextUnchangedWithoutTrimming)
{
    NoCleanup cleaner;
    const TermDictionary dictionary = TermDictionary::defaultDictionary();
    for (const QString& text :
         {QString(), QStringLiteral(" \n\t "), QStringLiteral(u" i use kestrune, um \n")})
        EXPECT_EQ(runUntilDone(cleaner.clean(text, dictionary)), text);
}

// A cleaner reads the dictionary when it needs it, which may be after it waited; the caller need
// not keep its dictionary alive until then.
TEST(TextCleaning, TheDictionaryOutlivesTheCallersCopy)
{
    class SlowCorrector final : public TextCleaning {
    public:
        explicit SlowCorrector(Clock& clock) : m_clock(clock) { }
        Task<QString> clean(QString text, TermDictionary dictionary) override
        {
            co_await sleep(m_clock, 1s);
            co_return dictionary.applyCorrections(text);
        }

    private:
        Clock& m_clock;
    };
    ManualClock clock;
    SlowCorrector cleaner(clock);
    const Task<QString> cleaned =
        cleaner.clean(QStringLiteral("try kestrun"), TermDictionary{QStringList{QStringLiteral("Kestrune")}});
    clock.advance(1s);
    EXPECT_EQ(runUntilDone(cleaned), QStringLiteral("try Kestrune"));
}

} // namespace
} // namespace kestrune
