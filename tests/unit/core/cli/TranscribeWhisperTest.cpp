#include "support/TestData.h"
#include "unit/core/cli/CliRunner.h"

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
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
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
        {{"transcribe", "--engine", "whisper", "--model", "smallEN", dataPath("jfk.wav")}, 1,
         "Transcription failed: The speech model file does not exist: " + data.path()
             + "/Kestrune/models/smallEN/ggml-small.en.bin"},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message.toUtf8())) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

} // namespace
} // namespace kestrune
