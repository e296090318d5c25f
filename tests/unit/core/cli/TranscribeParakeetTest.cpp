#include "support/TestData.h"
#include "support/TestHttpServer.h"
#include "unit/core/cli/CliRunner.h"
#include "unit/core/cli/JfkClip.h"
#include "unit/runtime/parakeet/ParakeetReference.h"

#include "core/speech/TranscriptNormalization.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

namespace kestrune {
namespace {

QString dataPath(const char* relative)
{
    return QString::fromStdString(test::testDataFile(relative).string());
}

// The engine multiplies on its fast path: the 5-s clip is the one whose every decision the
// reference makes with a margin clear of bfloat16's error.
TEST_F(KestruneCli, TranscribesWithTheParakeetEngine)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/jfk-5s/decode.txt");
    QTemporaryDir dir;
    const QString clip = dir.filePath("jfk-5s.wav");
    test::writeJfkClip(clip, 80000);
    const CliRun run = runCli({"transcribe", "--engine", "parakeet", "--model-file",
                               dataPath("parakeet-small-random/model-f32.bin"), "--language", "pl", clip});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString reference = QString::fromStdString(runtime::parakeet::test::readDecode("jfk-5s").text);
    EXPECT_EQ(run.out, normalizeTranscript(reference).toUtf8() + '\n');
    EXPECT_TRUE(run.err.isEmpty());
}

TEST_F(KestruneCli, TranscribeWithParakeetReportsBadInput)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const struct {
        QStringList arguments;
        int exitCode;
        QString message;
    } cases[] = {
        {{"transcribe", "--engine", "parakeet", "a.wav"}, 2, "needs --model VARIANT or --model-file PATH"},
        {{"transcribe", "--engine", "parakeet", "--model", "smallEN", "a.wav"}, 2,
         "runs parakeetTDT06BV3, not 'smallEN'"},
        {{"transcribe", "--engine", "parakeet", "--model", "parakeetTDT06BV3", "--model-file", "m", "a.wav"}, 2,
         "give --model or --model-file, not both"},
        {{"transcribe", "--engine", "parakeet", "--model-file", "/nonexistent/model.bin", dataPath("jfk.wav")}, 1,
         "The speech model file does not exist: /nonexistent/model.bin"},
        {{"transcribe", "--engine", "parakeet", "--model-file", dataPath("jfk.wav"), dataPath("jfk.wav")}, 1,
         "not a ggml"},
        {{"transcribe", "--engine", "parakeet", "--model", "parakeetTDT06BV3", "--base-url", "http://example.com",
          dataPath("jfk.wav")},
         1, "Models are downloaded only over https, not from http://example.com."},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message.toUtf8())) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

// The stored model is downloaded once, with progress, then read from the store.
TEST_F(KestruneCli, TranscribeWithTheStoredParakeetModelDownloadsItFirst)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/jfk-5s/decode.txt");
    QFile model(dataPath("parakeet-small-random/model-f32.bin"));
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    const QByteArray content = model.readAll();
    test::TestHttpServer origin;
    origin.enqueue({.headers = {{"X-Linked-Etag", QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()},
                                {"X-Linked-Size", QByteArray::number(content.size())}},
                    .body = content});
    QTemporaryDir data;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data.path());
    const QString clip = data.filePath("jfk-5s.wav");
    test::writeJfkClip(clip, 80000);
    const QStringList arguments{"transcribe", "--engine", "parakeet", "--model", "parakeetTDT06BV3",
                                "--base-url", origin.url("/").toString(), clip};
    const QByteArray expected =
        normalizeTranscript(QString::fromStdString(runtime::parakeet::test::readDecode("jfk-5s").text)).toUtf8() + '\n';

    const CliRun first = runCliWhileServing(arguments, environment);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_EQ(first.out, expected);
    EXPECT_TRUE(first.err.startsWith("Downloading ggml-parakeet-tdt-0.6b-v3-q8_0.bin (~670 MB)\n")) << first.err.toStdString();
    EXPECT_TRUE(first.err.endsWith("100%\n")) << first.err.toStdString();
    EXPECT_EQ(origin.requests().size(), 1);
    EXPECT_TRUE(origin.requests().first().target.endsWith("/ggml-org/parakeet-GGUF/resolve/main/ggml-parakeet-tdt-0.6b-v3-q8_0.bin"))
        << origin.requests().first().target.toStdString();
    EXPECT_TRUE(QFile::exists(data.filePath("Kestrune/models/nvidia_parakeet-tdt-0.6b-v3/ggml-parakeet-tdt-0.6b-v3-q8_0.bin")));

    const CliRun again = runCliWhileServing(arguments, environment);
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, expected);
    EXPECT_TRUE(again.err.isEmpty()) << again.err.toStdString();
    EXPECT_EQ(origin.requests().size(), 1);
}

} // namespace
} // namespace kestrune
