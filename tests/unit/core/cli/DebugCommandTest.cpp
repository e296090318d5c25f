#include "support/TestData.h"
#include "unit/core/cli/CliRunner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// The decode of the prompted window against the reference's numbers (see
// tests/reference/whisper_decode_reference.py); the runtime's tests compare every token.
TEST_F(KestruneCli, DebugWhisperDecodePrintsTheDecodeAsJson)
{
    KESTRUNE_REQUIRE_TESTDATA(modelFile);
    const CliRun run = runCli({"debug", "whisper", "--model-file", dataPath(modelFile), "--audio", dataPath("jfk.wav"),
                               "--decode", "--temperature", "0", "--prompt-ids", "3666,1438,318"},
                              {}, 180000);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_TRUE(run.out.endsWith("}\n"));
    const QJsonObject decode = QJsonDocument::fromJson(run.out).object();
    const QJsonArray tokens = decode.value(u"tokens").toArray();
    ASSERT_EQ(tokens.size(), 221);
    const int first[] = {15467, 36291, 33525, 33525, 33525, 12689, 12689, 18096, 34419, 18096, 18096};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(tokens[i].toInt(), first[i]) << "token " << i;
    EXPECT_TRUE(decode.value(u"text").toString().startsWith(u"Either Frames magnesium"));
    const auto near = [&](const char* key, double expected) {
        EXPECT_NEAR(decode.value(QLatin1String(key)).toDouble(), expected, 1e-4 * std::abs(expected)) << key;
    };
    near("avgLogprob", -10.6834487072814);
    near("firstTokenLogprob", -10.736885480168185);
    near("noSpeechProb", 1.972864288388327e-05);
    near("compressionRatio", 7.318007662835249);
    EXPECT_EQ(decode.value(u"language").toString(), u"en");
    EXPECT_EQ(decode.value(u"temperature").toDouble(), 0.0);
    EXPECT_EQ(decode.value(u"result").toString(), u"fallback");
    EXPECT_EQ(decode.value(u"passes").toArray(), QJsonArray{0});
}

TEST_F(KestruneCli, DebugWhisperReportsBadInput)
{
    expectFailures({
        {{"debug", "whisper", "--audio", "x.wav"}, 2, "--model-file and --audio are required"},
        {{"debug", "whisper", "--model-file", "m", "--audio", "a", "--logits", "o"}, 2,
         "--logits needs --prefix"},
        {{"debug", "whisper", "--model-file", "m", "--audio", "a", "--prefix", "1,x"}, 2,
         "--prefix takes token ids"},
        {{"debug", "whisper", "--model-file", "m", "--audio", "a", "--decode", "--prompt-ids", "1,x"}, 2,
         "--prompt-ids takes token ids"},
        {{"debug", "whisper", "--model-file", "m", "--audio", "a", "--decode", "--temperature", "hot"}, 2,
         "--temperature takes a number"},
        {{"debug", "whisper", "--model-file", "/nonexistent/model.bin", "--audio", "a.wav"}, 1,
         "/nonexistent/model.bin"},
    });
}

} // namespace
} // namespace kestrune
