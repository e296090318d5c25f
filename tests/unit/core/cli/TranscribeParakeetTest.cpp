#include "support/TestData.h"
#include "unit/core/cli/CliRunner.h"
#include "unit/runtime/parakeet/ParakeetReference.h"

#include "core/speech/TranscriptNormalization.h"

#include <QTemporaryDir>

namespace kestrune {
namespace {

QString dataPath(const char* relative)
{
    return QString::fromStdString(test::testDataFile(relative).string());
}

TEST_F(KestruneCli, TranscribesWithTheParakeetEngine)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/jfk/decode.txt");
    const CliRun run = runCli({"transcribe", "--engine", "parakeet", "--model-file",
                               dataPath("parakeet-small-random/model-f32.bin"), "--language", "pl", dataPath("jfk.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString reference = QString::fromStdString(runtime::parakeet::test::readDecode("jfk").text);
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
        {{"transcribe", "--engine", "parakeet", "a.wav"}, 2, "needs --model parakeetTDT06BV3 or --model-file PATH"},
        {{"transcribe", "--engine", "parakeet", "--model", "smallEN", "a.wav"}, 2,
         "runs the model parakeetTDT06BV3, not 'smallEN'"},
        {{"transcribe", "--engine", "parakeet", "--model", "parakeetTDT06BV3", "--model-file", "m", "a.wav"}, 2,
         "give --model or --model-file, not both"},
        {{"transcribe", "--engine", "parakeet", "--model", "parakeetTDT06BV3", dataPath("jfk.wav")}, 1,
         "Transcription failed: The speech model file does not exist: " + data.path()
             + "/Kestrune/models/nvidia_parakeet-tdt-0.6b-v3/ggml-parakeet-tdt-0.6b-v3-q8_0.bin"},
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
