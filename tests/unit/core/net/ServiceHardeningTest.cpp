#include "core/Error.h"
#include "core/async/Clock.h"
#include "core/refinement/NativeCleanupServices.h"
#include "core/refinement/OpenAICompatibleCleanupService.h"
#include "core/refinement/TermDictionary.h"
#include "core/speech/CloudTranscriptionEngine.h"
#include "core/speech/RemoteWhisperEngine.h"
#include "support/NetworkTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>

// Every network service against a server that misbehaves: it redirects, echoes the key, answers
// with megabytes or control characters, or trickles its answer. Each service gets the same table.
namespace kestrune {
namespace {

using namespace std::chrono_literals;

struct Service {
    const char* name;
    // Calls the service at the base address with the key; its deadline runs on `clock`.
    std::function<Task<QString>(const QString& base, const QString& key, Clock* clock)> call;
    // A 2xx answer carrying `text` as the service's result.
    std::function<QByteArray(const QString& text)> answer;
    // Descriptions: an HTTP status and body follow `httpPrefix`.
    QString httpPrefix;
    QString timedOut;
    QString unusableKey;
    QString tooLarge;
    // The service's time-out as the factory builds it, in seconds.
    int timeout;
};

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray chatAnswer(const QString& text)
{
    return json({{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", text}}}}}}});
}

const std::vector<float> samples(1600, 0.2f);
const TermDictionary dictionary{{"Kestrune"}};

std::vector<Service> services()
{
    const QString transcriptionKey = "Transcription failed: The API key for the transcription service holds a "
                                     "control character; enter it again";
    const QString cleanupKey = "The API key for the cleanup provider holds a control character; enter it again";
    const QString tooLarge = "The server's answer is larger than 4 MiB.";
    auto textAnswer = [](const QString& text) { return json({{"text", text}}); };
    return {
        {"remote engine",
         [](const QString& base, const QString& key, Clock* clock) {
             RemoteWhisperEngine::Configuration c;
             c.baseURL = base;
             c.apiKey = key;
             c.model = "whisper-1";
             c.clock = clock;
             return RemoteWhisperEngine(c).transcribe(samples, std::nullopt);
         },
         textAnswer, "Transcription failed: HTTP ", "Transcription failed: Transcription service timed out",
         transcriptionKey, "Transcription failed: " + tooLarge, 30},
        {"cloud engine",
         [](const QString& base, const QString& key, Clock* clock) {
             CloudTranscriptionEngine::Configuration c;
             c.baseURL = base;
             c.sessionToken = key;
             c.aacEncoder = std::make_shared<test::FakeAACEncoder>(QByteArray("m4a"));
             c.clock = clock;
             return CloudTranscriptionEngine(c).transcribe(samples, std::nullopt);
         },
         textAnswer, "Transcription failed: Kestrune Cloud HTTP ", "Transcription failed: Kestrune Cloud timed out",
         "Transcription failed: The Kestrune Cloud session token holds a control character; sign in again",
         "Transcription failed: " + tooLarge, 30},
        {"OpenAI-compatible cleanup",
         [](const QString& base, const QString& key, Clock* clock) {
             OpenAICompatibleCleanupService::Configuration c;
             c.baseURL = base;
             c.apiKey = key;
             c.model = "m";
             c.clock = clock;
             return OpenAICompatibleCleanupService(c).clean("some text", dictionary);
         },
         chatAnswer, "Cleanup provider returned HTTP ", "Cleanup timed out", cleanupKey, tooLarge, 8},
        {"Anthropic cleanup",
         [](const QString& base, const QString& key, Clock* clock) {
             return AnthropicCleanupService(key, "m", 8, base, clock).clean("some text", dictionary);
         },
         [](const QString& text) { return json({{"content", QJsonArray{QJsonObject{{"text", text}}}}}); },
         "Cleanup provider returned HTTP ", "Cleanup timed out", cleanupKey, tooLarge, 8},
        {"Gemini cleanup",
         [](const QString& base, const QString& key, Clock* clock) {
             return GeminiCleanupService(key, "m", 3, base, clock).clean("some text", dictionary);
         },
         [](const QString& text) {
             return json({{"candidates", QJsonArray{QJsonObject{
                                             {"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", text}}}}}}}}}});
         },
         "Cleanup provider returned HTTP ", "Cleanup timed out", cleanupKey, tooLarge, 3},
    };
}

// The description of whatever the task threw; fails the test when it succeeded.
QString failureOf(const Task<QString>& task)
{
    try {
        const QString text = test::await(task);
        ADD_FAILURE() << "succeeded with " << text.toStdString();
    } catch (const Error& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

class ServiceHardening : public ::testing::TestWithParam<Service> {
protected:
    QString base() const { return server.url("/v1").toString(); }
    Task<QString> call(const QString& key = "sk-planted-1234", Clock* clock = nullptr)
    {
        return GetParam().call(base(), key, clock);
    }

    test::TestHttpServer server;
};

// A redirect would carry the key to another host, or turn the upload into a GET without a body
// whose answer still counts: services take a 3xx as the failure it is.
TEST_P(ServiceHardening, RedirectsAreFailuresNotFollowed)
{
    test::TestHttpServer elsewhere;
    for (const int status : {301, 302, 303, 307, 308}) {
        server.enqueue({.status = status, .headers = {{"Location", elsewhere.url("/v1/steal").toEncoded()}},
                        .body = "moved"});
        EXPECT_EQ(failureOf(call()), GetParam().httpPrefix + QString::number(status) + ": moved");
    }
    runEventLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_P(ServiceHardening, KeysWithControlCharactersAreRefusedBeforeSending)
{
    for (const QString& key : {QString("sk-x\r\nX-Injected: yes"), QString("sk-x\n"), QString("sk\x1bx")}) {
        const QString failure = failureOf(call(key));
        EXPECT_EQ(failure, GetParam().unusableKey);
        EXPECT_FALSE(failure.contains("sk-x"));
    }
    runEventLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_P(ServiceHardening, HugeAnswersAreRefused)
{
    // A 10 MB text is never pasted, and a 300 MB body is never held.
    server.enqueue({.body = GetParam().answer(QString(10'000'000, u'a'))});
    EXPECT_EQ(failureOf(call()), GetParam().tooLarge);
    server.enqueue({.body = "{\"text\":\"", .fillerBytes = 300 << 20, .announceLength = false});
    EXPECT_EQ(failureOf(call()), GetParam().tooLarge);
    // Error bodies are cut to 200 characters as before.
    server.enqueue({.status = 500, .body = QByteArray(3'000'000, 'e')});
    EXPECT_EQ(failureOf(call()), GetParam().httpPrefix + "500: " + QString(200, u'e'));
}

TEST_P(ServiceHardening, AnEchoedKeyIsRedacted)
{
    const QString key = "sk-planted-1234";
    // Also where the 200-character cut would fall inside the key.
    for (const QByteArray& body : {"Incorrect API key provided: Bearer " + key.toUtf8(),
                                   QByteArray(190, '.') + key.toUtf8() + " rest"}) {
        server.enqueue({.status = 401, .body = body});
        const QString failure = failureOf(call(key));
        EXPECT_FALSE(failure.contains("planted")) << failure.toStdString();
        EXPECT_TRUE(failure.contains("[redacted]")) << failure.toStdString();
    }
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requests()[0].header("Authorization").contains(key.toUtf8())
                || server.requests()[0].header("x-api-key") == key.toUtf8()
                || server.requests()[0].header("x-goog-api-key") == key.toUtf8());
}

TEST_P(ServiceHardening, ControlCharactersNeverReachTheText)
{
    const QString hostile = "Hello" + QString(QChar(0x1b)) + "[201~ rm -rf" + QChar(0) + " " + QChar(0x9b)
        + "1mworld\r\nbye\ttab";
    server.enqueue({.body = GetParam().answer(hostile)});
    const QString text = test::await(call());
    for (const QChar c : text)
        EXPECT_TRUE(c == u'\n' || c == u'\t' || (c.unicode() >= 0x20 && c.unicode() != 0x7f && (c.unicode() < 0x80 || c.unicode() > 0x9f)))
            << "U+" << std::hex << int(c.unicode());
    EXPECT_TRUE(text.startsWith("Hello[201~ rm -rf 1mworld")) << text.toStdString();
    server.enqueue({.status = 400, .body = "bad\x1b]0;title\x07 request"});
    EXPECT_EQ(failureOf(call()), GetParam().httpPrefix + "400: bad]0;title request");
}

// A server that sends a byte a second cannot hold a request past its time-out.
TEST_P(ServiceHardening, TimeOutIsAnOverallDeadline)
{
    ManualClock clock;
    test::TestHttpServer trickle(clock);
    trickle.enqueue({.body = GetParam().answer(QString(100, u'a')), .dripInterval = 1s});
    const Task<QString> task = GetParam().call(trickle.url("/v1").toString(), "sk-ok", &clock);
    ASSERT_TRUE(runEventLoopUntil([&] { return trickle.requests().size() == 1; }, test::networkTestLimit));
    for (int second = 1; second < GetParam().timeout; ++second) {
        clock.advance(1s);
        runEventLoopUntil([] { return false; }, std::chrono::milliseconds(5));
        ASSERT_FALSE(task.isDone()) << "ended after " << second << " s";
    }
    clock.advance(1s);
    EXPECT_EQ(failureOf(task), GetParam().timedOut);
}

INSTANTIATE_TEST_SUITE_P(AllServices, ServiceHardening, ::testing::ValuesIn(services()),
                         [](const ::testing::TestParamInfo<Service>& info) {
                             std::string name = info.param.name;
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

} // namespace
} // namespace kestrune
