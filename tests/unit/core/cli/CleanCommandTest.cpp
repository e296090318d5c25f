#include "core/async/RunUntilDone.h"
#include "core/refinement/CleanupPrompt.h"
#include "support/TestHttpServer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

const QString cli = QStringLiteral(KESTRUNE_BINARY_DIR "/src/cli/kestrune-cli");

struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs kestrune-cli while this thread's event loop keeps the test server answering.
CliRun runClean(const QStringList& arguments, const QByteArray& key, const QByteArray& input = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("KESTRUNE_API_KEY");
    if (!key.isEmpty())
        environment.insert("TEST_CLEANUP_KEY", QString::fromUtf8(key));
    process.setProcessEnvironment(environment);
    process.start(cli, QStringList{"clean"} + arguments);
    EXPECT_TRUE(process.waitForStarted(10000));
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(runEventLoopUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

class CleanCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(cli).isExecutable())
            GTEST_SKIP() << "kestrune-cli is not built here: " << cli.toStdString();
    }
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

} // namespace
} // namespace kestrune
