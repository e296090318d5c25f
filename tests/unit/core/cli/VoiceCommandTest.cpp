#include "unit/core/cli/CliRunner.h"
#include "unit/core/cli/JfkClip.h"
#include "unit/runtime/speaker/SpeakerReference.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace kestrune {
namespace {

const char* const modelFile = "speaker-random/model.onnx";

class VoiceCommands : public KestruneCli {
protected:
    void SetUp() override
    {
        KestruneCli::SetUp();
        if (IsSkipped())
            return;
        KESTRUNE_REQUIRE_SPEAKER_REFERENCE();
        test::writeJfkClip(path("six.wav"), 96000);
    }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    CliRun enroll(const QString& audio, const QString& out)
    {
        return runCli({"voice", "enroll", "--model-file", test::dataPath(modelFile), "--audio", audio, out});
    }

    QTemporaryDir dir;
};

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

TEST_F(VoiceCommands, EnrollWritesTheModelAndTheEmbeddingOfTheRecording)
{
    const CliRun run = enroll(path("six.wav"), path("voice.json"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(QFile::permissions(path("voice.json")) & 0x0077, QFileDevice::Permissions());
    const QJsonObject voice = readJson(path("voice.json"));
    EXPECT_TRUE(voice.value("model").toString().startsWith("sha256:8a71d4484eb66284")) << voice.value("model").toString().toStdString();
    std::vector<float> embedding;
    for (const QJsonValue value : voice.value("embedding").toArray())
        embedding.push_back(static_cast<float>(value.toDouble()));
    // All of a recording is one stretch of speech: its embedding is the network's on the whole clip.
    const auto golden = test::referenceClips[0].golden("embs.f32");
    ASSERT_EQ(embedding.size(), golden.size());
    const auto d = test::deviation(embedding, golden);
    EXPECT_LE(d.largest, 5e-5 * d.largestGolden);
}

TEST_F(VoiceCommands, FilterKeepsTheMatchingSegmentsAndReportsEachOne)
{
    ASSERT_EQ(enroll(path("six.wav"), path("voice.json")).exitCode, 0);
    CliRun run = runCli({"voice", "filter", "--embedding", path("voice.json"), "--model-file", test::dataPath(modelFile),
                         path("six.wav"), path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_GE(lines.size(), 2) << run.out.toStdString();
    EXPECT_TRUE(lines.first().startsWith("0.00 ")) << run.out.toStdString();
    EXPECT_TRUE(lines.first().endsWith(" kept")) << run.out.toStdString();
    EXPECT_TRUE(lines.last().startsWith("kept ")) << run.out.toStdString();
    EXPECT_TRUE(lines.last().endsWith(" of 6.00 s")) << run.out.toStdString();
    EXPECT_GT(QFileInfo(path("out.wav")).size(), 44);

    // With a threshold nothing reaches, every segment is dropped and the recording is kept whole.
    run = runCli({"voice", "filter", "--embedding", path("voice.json"), "--model-file", test::dataPath(modelFile),
                  "--threshold", "0.000001", path("six.wav"), path("whole.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    lines = run.out.trimmed().split('\n');
    EXPECT_TRUE(lines.first().endsWith(" dropped")) << run.out.toStdString();
    EXPECT_EQ(lines.last(), "no segment matched the voice: the whole recording was kept");
    EXPECT_EQ(QFileInfo(path("whole.wav")).size(), 44 + 96000 * 2);
}

TEST_F(VoiceCommands, ReportBadInput)
{
    test::writeJfkClip(path("short.wav"), 31999);
    {
        QFile other(path("other.json"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write(R"({"model":"sha256:0000","embedding":[1,2,3]})");
        QFile broken(path("broken.json"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(R"({"model":"sha256:0000","embedding":[1,"x"]})");
    }
    const QString model = test::dataPath(modelFile);
    const struct {
        QStringList arguments;
        int exitCode;
        QByteArray message;
    } cases[] = {
        {{"voice", "enroll", "--seconds", "0", "out.json"}, 2, "--seconds takes a whole number of seconds from 1 to 600"},
        {{"voice", "enroll", "--seconds", "2.5", "out.json"}, 2, "--seconds takes a whole number"},
        {{"voice", "enroll", "--seconds", "3", "--audio", path("six.wav"), "out.json"}, 2,
         "--seconds is for the microphone; --audio takes the whole recording"},
        {{"voice", "enroll", "--model-file", model, "--audio", path("short.wav"), path("v.json")}, 1,
         "That was too quiet or too short"},
        {{"voice", "enroll", "--model-file", "/nonexistent.onnx", "--audio", path("six.wav"), path("v.json")}, 1,
         "The voice filter model was not found at /nonexistent.onnx."},
        {{"voice", "filter", "--model-file", model, path("six.wav"), path("o.wav")}, 2, "--embedding FILE is required"},
        {{"voice", "filter", "--embedding", path("other.json"), path("six.wav")}, 2, "give one IN and one OUT file"},
        {{"voice", "filter", "--embedding", path("other.json"), "--threshold", "x", path("six.wav"), path("o.wav")}, 2,
         "--threshold takes a cosine distance"},
        {{"voice", "filter", "--embedding", path("other.json"), "--model-file", model, path("six.wav"), path("o.wav")}, 1,
         "Your voice sample was made with another voice model. Record your voice again."},
        {{"voice", "filter", "--embedding", path("broken.json"), "--model-file", model, path("six.wav"), path("o.wav")}, 1,
         "is not a voice file written by 'kestrune-cli voice enroll'"},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(path("v.json")));
    EXPECT_FALSE(QFile::exists(path("o.wav")));
}

} // namespace
} // namespace kestrune
