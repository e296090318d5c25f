#include "core/async/RunUntilDone.h"
#include "core/refinement/CleanupPrompt.h"
#include "core/speech/RemoteWhisperEngine.h"
#include "core/speech/WAVEncoder.h"
#include "support/TestHttpServer.h"
#include "unit/core/cli/CliRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Runs kestrune-cli while this thread's event loop keeps the test server answering. The secret is
// passed in the environment variable TEST_CLEANUP_KEY.
CliRun runWithKey(const QStringList& arguments, const QByteArray& key, const QByteArray& input = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("KESTRUNE_API_KEY");
    if (!key.isEmpty())
        environment.insert("TEST_CLEANUP_KEY", QString::fromUtf8(key));
    return runCliWhileServing(arguments, environment, input);
}

CliRun runClean(const QStringList& arguments, const QByteArray& key, const QByteArray& input = {})
{
    return runWithKey(QStringList{"clean"} + arguments, key, input);
}

class CleanCommand : public KestruneCli {
protected:
    test::TestHttpServer server;
};

TEST_F(CleanCommand, CleansWithTheProviderAndPrintsOneLine)
{
    server.enqueue({200, {}, R"({"choices":[{"message":{"content":"Hello, Zoë."}}]})"});
    const CliRun run = runClean({"--provider", "custom", "--base-url", server.url("/v1/").toString(), "--model", "llama",
                              "--api-key-env", "TEST_CLEANUP_KEY", "--term", "Zoë"},
                             "sk-test", "um hello zoey\n");
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out, "Hello, Zoë.\n");
    ASSERT_EQ(server.requests().size(), 1);
    const test::RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    const QJsonArray messages = QJsonDocument::fromJson(request.body).object()["messages"].toArray();
    EXPECT_EQ(messages[0].toObject()["content"].toString(), CleanupPrompt::systemInstruction("Zoë"));
    EXPECT_EQ(messages[1].toObject()["content"].toString(), CleanupPrompt::userMessage("um hello zoey"));

    server.enqueue({200, {}, R"({"candidates":[{"content":{"parts":[{"text":"Fine."}]}}]})"});
    const CliRun gemini = runClean({"--provider", "gemini", "--base-url", server.url("/v1beta").toString(),
                                 "--api-key-env", "TEST_CLEANUP_KEY", "so fine"},
                                "AIza-test");
    EXPECT_EQ(gemini.out, "Fine.\n");
    EXPECT_EQ(server.requests().last().target, "/v1beta/models/gemini-3.1-flash-lite:generateContent");
}

TEST_F(CleanCommand, FailuresAndWrongUsage)
{
    server.enqueue({401, {}, "bad key"});
    const CliRun rejected = runClean({"--provider", "anthropic", "--base-url", server.url("/v1").toString(),
                                   "--api-key-env", "TEST_CLEANUP_KEY", "text"},
                                  "sk-ant-secret");
    EXPECT_EQ(rejected.exitCode, 1);
    EXPECT_EQ(rejected.out, "");
    EXPECT_EQ(rejected.err, "Cleanup provider returned HTTP 401: bad key\n");
    EXPECT_FALSE(rejected.err.contains("sk-ant-secret"));

    const CliRun noKey = runClean({"--provider", "openAI", "text"}, {});
    EXPECT_EQ(noKey.exitCode, 1);
    EXPECT_TRUE(noKey.err.contains("KESTRUNE_API_KEY")) << noKey.err.constData();

    EXPECT_EQ(runClean({"--provider", "openrouter", "text"}, "k").exitCode, 2);
    EXPECT_EQ(runClean({"text"}, "k").exitCode, 2);
    // A key is never taken from the command line.
    EXPECT_EQ(runClean({"--provider", "openAI", "--api-key", "sk", "text"}, {}).exitCode, 2);
    EXPECT_EQ(server.requests().size(), 1);
}

// A key exported from a file keeps its final line break: it is trimmed. One that holds a line
// break inside would add a header of its own: it is refused, without showing it.
TEST_F(CleanCommand, KeysFromTheEnvironmentAreTrimmedOrRefused)
{
    server.enqueue({200, {}, R"({"choices":[{"message":{"content":"Fine."}}]})"});
    const QStringList arguments{"--provider", "custom", "--base-url", server.url("/v1").toString(), "--model", "m",
                                "--api-key-env", "TEST_CLEANUP_KEY", "so fine"};
    const CliRun trimmed = runClean(arguments, "  sk-test\n");
    EXPECT_EQ(trimmed.out, "Fine.\n") << trimmed.err.constData();
    EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer sk-test");

    const CliRun injected = runClean(arguments, "sk-x\r\nX-Injected: yes");
    EXPECT_EQ(injected.exitCode, 1);
    EXPECT_EQ(injected.out, "");
    EXPECT_EQ(injected.err, "The API key for the cleanup provider holds a control character; enter it again\n");
    EXPECT_EQ(server.requests().size(), 1);
}

using TranscribeCommand = CleanCommand;

TEST_F(TranscribeCommand, RemoteAndCloudEnginesUploadTheFile)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("speech.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Silence survives the trip through the file exactly (16-bit samples are read back over 32768).
    const std::vector<float> samples(16000, 0.0f);
    file.write(WAVEncoder::encode(samples, 16000));
    file.close();

    server.enqueue({200, {}, R"({"text":" Hello [BLANK_AUDIO] "})"});
    const CliRun remote = runWithKey({"transcribe", "--engine", "remote", "--base-url", server.url("/v1").toString(),
                                  "--asr-model", "whisper-1", "--language", "pl", "--language", "en", "--term",
                                  "Kestrune", "--api-key-env", "TEST_CLEANUP_KEY", file.fileName()},
                                 "gsk-test");
    EXPECT_EQ(remote.exitCode, 0) << remote.err.constData();
    EXPECT_EQ(remote.out, "Hello\n");
    test::RecordedRequest request = server.requests().last();
    EXPECT_EQ(request.target, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), "Bearer gsk-test");
    const QByteArray boundary = request.header("Content-Type").mid(QByteArray("multipart/form-data; boundary=").size());
    EXPECT_EQ(request.body, RemoteWhisperEngine::multipartBody(boundary,
                                                               {{"model", "whisper-1"},
                                                                {"response_format", "json"},
                                                                {"language", "pl"},
                                                                {"prompt", "This recording may mention Kestrune."}},
                                                               WAVEncoder::encode(samples, 16000), "audio.wav",
                                                               "audio/wav"));

    server.enqueue({200, {}, R"({"text":"Cloud text"})"});
    const CliRun cloud = runWithKey({"transcribe", "--engine", "cloud", "--base-url", server.url("/").toString(),
                                 "--session-token-env", "TEST_CLEANUP_KEY", file.fileName()},
                                "tok-test");
    EXPECT_EQ(cloud.exitCode, 0) << cloud.err.constData();
    EXPECT_EQ(cloud.out, "Cloud text\n");
    request = server.requests().last();
    EXPECT_EQ(request.target, "/v1/transcribe?durationSeconds=1.0");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-test");
    EXPECT_EQ(request.header("Content-Type"), "audio/mp4");
    EXPECT_EQ(request.body.mid(4, 4), "ftyp");
}

TEST_F(TranscribeCommand, FailuresAndWrongUsage)
{
    server.enqueue({402, {}, "{}"});
    QTemporaryDir dir;
    QFile file(dir.filePath("speech.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(WAVEncoder::encode(std::vector<float>(800, 0.1f), 16000));
    file.close();
    const CliRun lapsed = runWithKey({"transcribe", "--engine", "cloud", "--base-url", server.url("/").toString(),
                                  "--session-token-env", "TEST_CLEANUP_KEY", file.fileName()},
                                 "tok-secret");
    EXPECT_EQ(lapsed.exitCode, 1);
    EXPECT_EQ(lapsed.err, "Transcription failed: Kestrune Cloud subscription is not active\n");

    EXPECT_EQ(runWithKey({"transcribe", "--engine", "remote", "--api-key-env", "TEST_CLEANUP_KEY",
                      dir.filePath("missing.wav")}, "k").exitCode, 1);
    EXPECT_EQ(runWithKey({"transcribe", "--engine", "remote", file.fileName()}, {}).exitCode, 1);
    EXPECT_EQ(runWithKey({"transcribe", "--engine", "whisper", file.fileName()}, {}).exitCode, 2); // no model named
    EXPECT_EQ(runWithKey({"transcribe", "--engine", "fax", file.fileName()}, "k").exitCode, 2);
    EXPECT_EQ(runWithKey({"transcribe"}, "k").exitCode, 2);
    EXPECT_EQ(server.requests().size(), 1);
}

} // namespace
} // namespace kestrune
