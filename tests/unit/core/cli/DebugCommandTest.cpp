#include "support/TestData.h"
#include "unit/core/cli/CliRunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <vector>

namespace kestrune {
namespace {

const char* const modelFile = "whisper-tiny-random/model-f16.bin";

QString dataPath(const char* relative)
{
    return QString::fromStdString(test::testDataFile(relative).string());
}

std::vector<float> readFloats(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = file.readAll();
    std::vector<float> values(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(float));
    return values;
}

TEST_F(KestruneCli, DebugWhisperDumpsMatchTheReference)
{
    KESTRUNE_REQUIRE_TESTDATA(modelFile);
    QTemporaryDir dir;
    const QString logmel = dir.filePath(QStringLiteral("logmel.f32"));
    const CliRun run = runCli({"debug", "whisper", "--model-file", dataPath(modelFile), "--audio",
                               dataPath("jfk.wav"), "--logmel", logmel, "--prefix", "50257,50362",
                               "--greedy", "24"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const std::vector<float> ours = readFloats(logmel);
    const std::vector<float> reference = readFloats(dataPath("whisper-tiny-random/logmel.f32"));
    ASSERT_EQ(ours.size(), reference.size());
    float worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(ours[i] - reference[i]));
    EXPECT_LT(worst, 1e-4f);

    // One id per line, then the decoded text. Step 12 of the reference is a near tie that a
    // log-mel computed from the recording may tip, so the ids before it are compared.
    const QList<QByteArray> lines = run.out.split('\n');
    ASSERT_EQ(lines.size(), 24 + 2) << run.out.toStdString();
    EXPECT_TRUE(lines.last().isEmpty());
    QFile expectedFile(dataPath("whisper-tiny-random/greedy-tokens.txt"));
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> expected = expectedFile.readAll().trimmed().split('\n');
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(lines[i].trimmed(), expected[i].trimmed()) << "step " << i;
}

TEST_F(KestruneCli, DebugWhisperReportsBadInput)
{
    const struct {
        QStringList arguments;
        int exitCode;
        QByteArray message;
    } cases[] = {
        {{"debug", "whisper", "--audio", "x.wav"}, 2, "--model-file and --audio are required"},
        {{"debug", "whisper", "--model-file", "m", "--audio", "a", "--logits", "o"}, 2,
         "--logits needs --prefix"},
        {{"debug", "whisper", "--model-file", "m", "--audio", "a", "--prefix", "1,x"}, 2,
         "--prefix takes token ids"},
        {{"debug", "whisper", "--model-file", "/nonexistent/model.bin", "--audio", "a.wav"}, 1,
         "/nonexistent/model.bin"},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

} // namespace
} // namespace kestrune
