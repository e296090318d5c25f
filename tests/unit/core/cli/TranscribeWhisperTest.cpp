#include "support/ModelServing.h"
#include "support/TestData.h"
#include "unit/core/cli/CliRunner.h"

#include <QFile>
#include <QTemporaryDir>

namespace kestrune {
namespace {

QString dataPath(const char* relative)
{
    return QString::fromStdString(test::testDataFile(relative).string());
}

// The random-weight model fails every quality gate, so all six temperatures are tried; its text
// means nothing, but it is one line of words.
TEST_F(KestruneCli, TranscribesWithTheWhisperEngine)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin");
    const CliRun run = runCli({"transcribe", "--engine", "whisper", "--model-file",
                               dataPath("whisper-tiny-random/model-f16.bin"), dataPath("jfk.wav")},
                              {}, 280000);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith('\n'));
    EXPECT_EQ(run.out.count('\n'), 1);
    EXPECT_TRUE(run.out.startsWith("Either ")) << run.out.left(80).toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

TEST_F(KestruneCli, TranscribeWithWhisperReportsBadInput)
{
    const struct {
        QStringList arguments;
        int exitCode;
        QString message;
    } cases[] = {
        {{"transcribe", "--engine", "whisper", "a.wav"}, 2, "needs --model VARIANT or --model-file PATH"},
        {{"transcribe", "--engine", "whisper", "--model", "parakeetTDT06BV3", "a.wav"}, 2,
         "runs baseEN, smallEN, distilLargeV3Turbo or largeV3Turbo, not 'parakeetTDT06BV3'"},
        {{"transcribe", "--engine", "whisper", "--model", "baseEN", "--model-file", "m", "a.wav"}, 2,
         "give --model or --model-file, not both"},
        {{"transcribe", "--engine", "whisper", "--model-file", "/nonexistent/model.bin", "a.wav"}, 1,
         "The speech model file does not exist: /nonexistent/model.bin"},
        {{"transcribe", "--engine", "whisper", "--model-file", dataPath("jfk.wav"), dataPath("jfk.wav")}, 1,
         "not a ggml model file"},
        {{"transcribe", "--engine", "whisper", "--model", "smallEN", "--base-url", "http://example.com", "a.wav"}, 1,
         "Models are downloaded only over https, not from http://example.com."},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message.toUtf8())) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

// --model fetches the voice-activity model and the weights as 'models fetch' does; the audio file
// is read only afterwards, so a missing one ends the run right after the downloads.
TEST_F(KestruneCli, TranscribeWithWhisperDownloadsTheNamedModel)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin");
    KESTRUNE_REQUIRE_TESTDATA("silero-vad-v6.2.0-ggml.bin");
    QTemporaryDir data;
    test::TestHttpServer origin;
    origin.enqueue(test::publishedFile(test::testDataBytes("silero-vad-v6.2.0-ggml.bin")));
    origin.enqueue(test::publishedFile(test::testDataBytes("whisper-tiny-random/model-f16.bin")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data.path());

    const CliRun run = runCliWhileServing({"transcribe", "--engine", "whisper", "--model", "baseEN", "--base-url",
                                           origin.url("/").toString(), data.filePath("missing.wav")},
                                          environment);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    // Not a terminal: a heading and a line per tenth for each file, then the audio's error.
    EXPECT_TRUE(run.err.startsWith("Downloading ggml-silero-v6.2.0.bin (885 kB)\n")) << run.err.toStdString();
    const qsizetype weights = run.err.indexOf("100%\nDownloading ggml-base.en.bin (148 MB)\n");
    EXPECT_GT(weights, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.indexOf("100%\n", weights + 5) > weights) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("missing.wav")) << run.err.toStdString();
    ASSERT_EQ(origin.requests().size(), 2);
    EXPECT_EQ(origin.requests()[1].target, "/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin");
    EXPECT_TRUE(QFile::exists(data.filePath("Kestrune/models/openai_whisper-base.en/ggml-base.en.bin")));
    EXPECT_TRUE(QFile::exists(data.filePath("Kestrune/models/whisper-vad/ggml-silero-v6.2.0.bin")));

    // Present now: nothing is fetched and nothing shown.
    const CliRun again = runCliWhileServing({"transcribe", "--engine", "whisper", "--model", "baseEN", "--base-url",
                                             origin.url("/").toString(), data.filePath("missing.wav")},
                                            environment);
    EXPECT_FALSE(again.err.contains("Downloading")) << again.err.toStdString();
    EXPECT_EQ(origin.requests().size(), 2);
}

} // namespace
} // namespace kestrune
