#include "support/TestData.h"
#include "unit/core/cli/CliRunner.h"
#include "unit/runtime/parakeet/ParakeetReference.h"

#include <QTemporaryDir>

#include <vector>

namespace kestrune {
namespace {

using runtime::parakeet::test::maxDifference;
using runtime::parakeet::test::readDecode;
using runtime::parakeet::test::readFloats;

QString dataPath(const char* relative)
{
    return QString::fromStdString(test::testDataFile(relative).string());
}

TEST_F(KestruneCli, DebugParakeetDumpsEveryStageInTheReferenceLayout)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/jfk/decode.txt");
    QTemporaryDir dir;
    const auto out = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    const CliRun run = runCli({"debug", "parakeet", "--model-file", dataPath("parakeet-small-random/model-f16.bin"),
                               "--audio", dataPath("jfk.wav"), "--features", out("features"), "--pre-encode",
                               out("pre-encode"), "--encoder", out("encoder"), "--joint-steps", out("joint"),
                               "--greedy"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const struct {
        const char* dump;
        const char* reference;
        float tolerance;
    } stages[] = {
        {"features", "features.f32", 1e-3f},
        {"pre-encode", "pre-encode.f32", 2e-3f},
        {"encoder", "encoder.f32", 1e-3f},
        {"joint", "joint-steps.f32", 2e-3f},
    };
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.dump);
        const auto ours = readFloats(out(stage.dump).toStdString());
        const auto reference = readFloats(std::string("parakeet-small-random/jfk/") + stage.reference);
        ASSERT_EQ(ours.size(), reference.size());
        EXPECT_LT(maxDifference(ours.data(), reference.data(), ours.size()), stage.tolerance);
    }

    const auto reference = readDecode("jfk");
    QByteArray expected;
    for (const auto& token : reference.tokens)
        expected += QByteArray::number(token.id) + '\n';
    expected += QByteArray::fromStdString(reference.text) + '\n';
    EXPECT_EQ(run.out, expected);
}

TEST_F(KestruneCli, DebugParakeetReportsBadInput)
{
    const struct {
        QStringList arguments;
        int exitCode;
        QByteArray message;
    } cases[] = {
        {{"debug", "parakeet", "--audio", "x.wav"}, 2, "--model-file and --audio are required"},
        {{"debug", "parakeet", "--model-file", "m", "--audio", "a", "extra"}, 2, "unexpected argument 'extra'"},
        {{"debug", "parakeet", "--model-file", "/nonexistent/model.bin", "--audio", "a.wav"}, 1,
         "/nonexistent/model.bin"},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // A Whisper file is no Parakeet model.
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin");
    const CliRun run = runCli({"debug", "parakeet", "--model-file", dataPath("whisper-tiny-random/model-f16.bin"),
                               "--audio", dataPath("jfk.wav")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.err.isEmpty());
}

} // namespace
} // namespace kestrune
