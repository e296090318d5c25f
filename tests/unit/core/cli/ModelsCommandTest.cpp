#include "support/TestHttpServer.h"
#include "unit/core/cli/CliRunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

class ModelsCommand : public KestruneCli {
protected:
    CliRun run(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", data.path());
        environment.insert("TEST_HF_TOKEN", "hf-token\n");
        return runCliWhileServing(QStringList{"models"} + arguments, environment);
    }
    QString modelFile() const { return data.filePath("Kestrune/models/openai_whisper-small.en/ggml-small.en.bin"); }
    void serveModel(const QByteArray& published)
    {
        origin.enqueue({.status = 302,
                        .headers = {{"Location", files.url("/blob").toEncoded()},
                                    {"X-Linked-Etag", QCryptographicHash::hash(published, QCryptographicHash::Sha256).toHex()},
                                    {"X-Linked-Size", QByteArray::number(published.size())}}});
        files.enqueue({.body = content});
    }

    QTemporaryDir data;
    test::TestHttpServer origin;
    test::TestHttpServer files;
    const QByteArray content = QByteArray(200'000, 'w');
};

TEST_F(ModelsCommand, FetchDownloadsWithProgressLinesAndPrintsThePath)
{
    const CliRun missing = run({"path", "smallEN"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, modelFile().toUtf8() + "\n");
    EXPECT_TRUE(missing.err.contains("is not downloaded yet")) << missing.err.constData();

    serveModel(content);
    const CliRun fetched = run({"fetch", "smallEN", "--base-url", origin.url("/").toString(), "--token-env", "TEST_HF_TOKEN"});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err.constData();
    EXPECT_EQ(fetched.out, modelFile().toUtf8() + "\n");
    // Not a terminal: one line per tenth, no carriage returns.
    EXPECT_TRUE(fetched.err.startsWith("Downloading ggml-small.en.bin (488 MB)\n")) << fetched.err.constData();
    EXPECT_TRUE(fetched.err.endsWith("100%\n")) << fetched.err.constData();
    EXPECT_FALSE(fetched.err.contains('\r'));
    EXPECT_EQ(origin.requests().first().header("Authorization"), "Bearer hf-token");
    EXPECT_EQ(files.requests().first().header("Authorization"), "");
    QFile file(modelFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);

    EXPECT_EQ(run({"path", "openai_whisper-small.en"}).exitCode, 0);
    const CliRun listed = run({"list"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_TRUE(listed.out.contains("smallEN") && listed.out.contains(modelFile().toUtf8())) << listed.out.constData();
    EXPECT_TRUE(listed.out.contains("baseEN") && listed.out.contains("not downloaded"));
    EXPECT_TRUE(listed.out.contains("speakerResNet34"));
}

TEST_F(ModelsCommand, FailuresAndWrongUsage)
{
    serveModel("something else");
    const CliRun damaged = run({"fetch", "smallEN", "--base-url", origin.url("/").toString()});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.out, "");
    EXPECT_TRUE(damaged.err.contains("The download of ggml-small.en.bin is damaged")) << damaged.err.constData();
    EXPECT_FALSE(QFile::exists(modelFile()));

    EXPECT_EQ(run({"fetch", "tiny"}).exitCode, 2);
    EXPECT_EQ(run({"path"}).exitCode, 2);
    EXPECT_EQ(run({"list", "extra"}).exitCode, 2);
    EXPECT_EQ(run({"fetch", "smallEN", "--base-url", "http://example.com"}).err,
              "Models are downloaded only over https, not from http://example.com.\n");
}

} // namespace
} // namespace kestrune
