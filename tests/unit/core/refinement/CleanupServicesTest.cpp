#include "core/net/Http.h"
#include "core/refinement/CleanupError.h"
#include "core/refinement/CleanupPrompt.h"
#include "core/refinement/NativeCleanupServices.h"
#include "core/refinement/OpenAICompatibleCleanupService.h"
#include "core/refinement/TermDictionary.h"
#include "support/NetworkTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::await;
using test::awaitError;

OpenAICompatibleCleanupService::Configuration plain(const QString& baseURL, const QString& apiKey, const QString& model)
{
    return {baseURL, apiKey, model, 8, std::nullopt, std::nullopt};
}

QJsonObject jsonOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

class CleanupServicesTest : public ::testing::Test {
protected:
    OpenAICompatibleCleanupService openAI(const QString& path = "/v1", std::optional<QString> referer = "https://kestrune.test",
                                          std::optional<QString> title = "Kestrune")
    {
        return OpenAICompatibleCleanupService({server.url(path).toString(), "sk-or", "google/gemini-3.1-flash-lite", 8,
                                               std::move(referer), std::move(title)});
    }
    QString base(const QString& path) const { return server.url(path).toString(); }

    test::TestHttpServer server;
    const TermDictionary dictionary{{"Kestrune", "Zoë"}};
};

// --- OpenAI-compatible

TEST_F(CleanupServicesTest, OpenAIRequestCarriesPromptModelAndHeaders)
{
    server.enqueue({200, {}, R"({"choices":[{"message":{"role":"assistant","content":"  Hello, Zoë.\n"}}]})"});
    EXPECT_EQ(await(openAI("/api/v1/").clean("  um hello zoey \n", dictionary)), "Hello, Zoë.");
    const test::RecordedRequest request = server.requests().last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/chat/completions");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-or");
    EXPECT_EQ(request.header("HTTP-Referer"), "https://kestrune.test");
    EXPECT_EQ(request.header("X-Title"), "Kestrune");
    EXPECT_TRUE(request.body.contains("\"temperature\":0,") || request.body.contains("\"temperature\":0}"));
    EXPECT_EQ(jsonOf(request.body),
              (QJsonObject{{"model", "google/gemini-3.1-flash-lite"},
                           {"temperature", 0},
                           {"messages", QJsonArray{QJsonObject{{"role", "system"},
                                                               {"content", CleanupPrompt::systemInstruction("Kestrune, Zoë")}},
                                                   QJsonObject{{"role", "user"},
                                                               {"content", "<transcript>\num hello zoey\n</transcript>"}}}}}));
}

TEST_F(CleanupServicesTest, OpenAIWithoutAttributionOrTermsAndWithDoubleSlash)
{
    server.enqueue({200, {}, R"({"choices":[{"message":{"content":[{"type":"text","text":"A"},{"type":"image"},{"text":5},"x",{"text":"B "}]}}]})"});
    EXPECT_EQ(await(openAI("/v1//", std::nullopt, std::nullopt).clean("a b", TermDictionary{})), "AB");
    const test::RecordedRequest request = server.requests().last();
    EXPECT_EQ(request.target, "/v1//chat/completions");
    EXPECT_EQ(request.header("HTTP-Referer"), QByteArray());
    EXPECT_EQ(request.header("X-Title"), QByteArray());
    for (const auto& [name, value] : request.headers)
        EXPECT_FALSE(name.toLower() == "http-referer" || name.toLower() == "x-title") << name.constData();
    EXPECT_EQ(jsonOf(request.body)["messages"].toArray()[0].toObject()["content"].toString(),
              CleanupPrompt::systemInstruction(std::nullopt));
}

TEST_F(CleanupServicesTest, OpenAIChecksBeforeSending)
{
    EXPECT_EQ(await(OpenAICompatibleCleanupService(plain("", "", "")).clean(" \n\t ", dictionary)), "");
    const struct {
        OpenAICompatibleCleanupService::Configuration configuration;
        QString description;
    } cases[] = {
        {plain("not a url", "", ""), "No API key configured for the cleanup provider"},
        {plain("not a url", "k", ""), "No cleanup model selected"},
        {plain("not a url/", "k", "m"), "Invalid cleanup endpoint: not a url"},
        {plain("", "k", "m"), "Invalid cleanup endpoint: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(awaitError<CleanupError>(OpenAICompatibleCleanupService(c.configuration).clean("text", dictionary)),
                  c.description);
    EXPECT_TRUE(server.requests().isEmpty());
}

// --- Failures shared by the three services

TEST_F(CleanupServicesTest, AnswersWithoutTextAndHttpErrors)
{
    const QByteArray longBody(300, 'e');
    const std::vector<std::pair<test::ScriptedResponse, QString>> openAICases{
        {{429, {}, longBody}, "Cleanup provider returned HTTP 429: " + QString(200, 'e')},
        {{401, {}, "\xff"}, "Cleanup provider returned HTTP 401: "},
        {{200, {}, R"({"choices":[{"message":{"content":" \n "}}]})"}, "Cleanup provider returned no text"},
        {{200, {}, R"({"choices":[]})"}, "Cleanup provider returned no text"},
        {{200, {}, R"({"choices":[{"message":"x"}]})"}, "Cleanup provider returned no text"},
        {{200, {}, "not json"}, "Cleanup provider returned no text"},
    };
    for (const auto& [response, description] : openAICases) {
        server.enqueue(response);
        EXPECT_EQ(awaitError<CleanupError>(openAI().clean("text", dictionary)), description);
    }
    const std::vector<std::pair<test::ScriptedResponse, QString>> geminiCases{
        {{200, {}, R"({"candidates":[]})"}, "Cleanup provider returned no text"},
        {{200, {}, R"({"candidates":[{"content":{"parts":[{"text":"  "}]}}]})"}, "Cleanup provider returned no text"},
        {{401, {}, R"({"error":{"message":"API key not valid"}})"},
         R"(Cleanup provider returned HTTP 401: {"error":{"message":"API key not valid"}})"},
    };
    for (const auto& [response, description] : geminiCases) {
        server.enqueue(response);
        EXPECT_EQ(awaitError<CleanupError>(GeminiCleanupService("g", "m", 3, base("/v1beta")).clean("t", dictionary)),
                  description);
    }
    server.enqueue({200, {}, R"({"content":[{"type":"tool_use","id":"x"}]})"});
    EXPECT_EQ(awaitError<CleanupError>(AnthropicCleanupService("a", "", 8, base("/v1")).clean("t", dictionary)),
              "Cleanup provider returned no text");
}

TEST_F(CleanupServicesTest, TimeOutsAndTransportErrors)
{
    server.enqueue({200, {}, {}, Seconds{0}, test::ScriptedResponse::Ending::stall});
    EXPECT_EQ(awaitError<CleanupError>(GeminiCleanupService("g", "m", 0.3, base("/v1beta")).clean("t", dictionary)),
              "Cleanup timed out");
    const QString closed = test::closedPortURL().toString();
    EXPECT_FALSE(awaitError<HttpTransportError>(AnthropicCleanupService("a", "", 8, closed + "/v1").clean("t", dictionary))
                     .isEmpty());
    EXPECT_FALSE(
        awaitError<HttpTransportError>(OpenAICompatibleCleanupService(plain(closed, "k", "m")).clean("t", dictionary)).isEmpty());
}

// --- Anthropic

TEST_F(CleanupServicesTest, AnthropicRequestAndTokenBudget)
{
    const std::pair<qsizetype, int> budgets[] = {{5, 1024}, {2047, 1024}, {2048, 1024}, {2049, 1024}, {2050, 1025}, {5000, 2500}};
    for (const auto& [length, tokens] : budgets) {
        server.enqueue({200, {}, R"({"content":[{"type":"text","text":"Fine. "},{"type":"thinking"},{"text":"Done."}]})"});
        EXPECT_EQ(await(AnthropicCleanupService("sk-ant", "", 8, base("/v1/")).clean(QString(length, u'a'), dictionary)),
                  "Fine. Done.");
        const test::RecordedRequest request = server.requests().last();
        EXPECT_EQ(request.target, "/v1/messages");
        EXPECT_EQ(request.header("x-api-key"), "sk-ant");
        EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Authorization"), QByteArray());
        EXPECT_EQ(jsonOf(request.body),
                  (QJsonObject{{"model", "claude-haiku-4-5"},
                               {"max_tokens", tokens},
                               {"temperature", 0},
                               {"system", CleanupPrompt::systemInstruction("Kestrune, Zoë")},
                               {"messages", QJsonArray{QJsonObject{{"role", "user"},
                                                                   {"content", CleanupPrompt::userMessage(QString(length, u'a'))}}}}}))
            << length;
    }
    // Characters, not UTF-16 units: 2048 flags are 4096 units but ask for 1024 tokens.
    QString flags;
    for (int i = 0; i < 2100; ++i)
        flags += QString::fromUtf8("\xF0\x9F\x87\xB5\xF0\x9F\x87\xB1");
    server.enqueue({200, {}, R"({"content":[{"text":"ok"}]})"});
    await(AnthropicCleanupService("sk-ant", "claude-x", 8, base("/v1")).clean(flags, dictionary));
    EXPECT_EQ(jsonOf(server.requests().last().body)["max_tokens"].toInt(), 1050);
    EXPECT_EQ(jsonOf(server.requests().last().body)["model"].toString(), "claude-x");

    EXPECT_EQ(awaitError<CleanupError>(AnthropicCleanupService("", "m", 8, base("/v1")).clean("t", dictionary)),
              "No API key configured for the cleanup provider");
}

// --- Gemini

TEST_F(CleanupServicesTest, GeminiRequestPutsTheModelIntoItsPath)
{
    server.enqueue({200, {}, R"({"candidates":[{"content":{"parts":[{"text":"Hello "},{"inlineData":{}},{"text":"there."}]}}]})"});
    EXPECT_EQ(await(GeminiCleanupService("AIza", "gemini-3.1-flash-lite", 3, base("/v1beta")).clean("hello there", dictionary)),
              "Hello there.");
    test::RecordedRequest request = server.requests().last();
    EXPECT_EQ(request.target, "/v1beta/models/gemini-3.1-flash-lite:generateContent");
    EXPECT_EQ(request.header("x-goog-api-key"), "AIza");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(jsonOf(request.body),
              (QJsonObject{{"systemInstruction",
                            QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", CleanupPrompt::systemInstruction("Kestrune, Zoë")}}}}}},
                           {"contents", QJsonArray{QJsonObject{{"role", "user"},
                                                               {"parts", QJsonArray{QJsonObject{
                                                                             {"text", CleanupPrompt::userMessage("hello there")}}}}}}},
                           {"generationConfig", QJsonObject{{"temperature", 0}, {"candidateCount", 1}, {"maxOutputTokens", 1024}}}}));

    const std::pair<QString, QByteArray> models[] = {
        {"", "/v1beta/models/:generateContent"},
        {"tuned/../x y?k=v#f", "/v1beta/models/tuned%2F..%2Fx%20y%3Fk%3Dv%23f:generateContent"},
    };
    for (const auto& [model, target] : models) {
        server.enqueue({404, {}, "no such model"});
        EXPECT_EQ(awaitError<CleanupError>(GeminiCleanupService("AIza", model, 3, base("/v1beta")).clean("t", dictionary)),
                  "Cleanup provider returned HTTP 404: no such model");
        EXPECT_EQ(server.requests().last().target, target);
    }
    const qsizetype sent = server.requests().size();
    EXPECT_EQ(awaitError<CleanupError>(GeminiCleanupService("AIza", QString(QChar(0xD800)), 3, base("/v1beta")).clean("t", dictionary)),
              "Invalid cleanup endpoint: " + base("/v1beta"));
    EXPECT_EQ(server.requests().size(), sent);
}

} // namespace
} // namespace kestrune
