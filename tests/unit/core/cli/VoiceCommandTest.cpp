#include "unit/core/cli/CliRunner.h"
#include "unit/core/cli/JfkClip.h"
#include "unit/runtime/speaker/SpeakerReference.h"

#include <QDir>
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
        KESTRUNE_REQUIRE_TESTDATA("silero-vad-v6.2.0-ggml.bin");
        test::writeJfkClip(path("six.wav"), 96000);
        // The voice-activity model is found beside the speaker model.
        ASSERT_TRUE(QDir(dir.path()).mkdir("models"));
        ASSERT_TRUE(QFile::copy(test::dataPath(modelFile), model));
        ASSERT_TRUE(QFile::copy(test::dataPath("silero-vad-v6.2.0-ggml.bin"), path("models/ggml-silero-v6.2.0.bin")));
    }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    CliRun enroll(const QString& audio, const QString& out)
    {
        return runCli({"voice", "enroll", "--model-file", model, "--audio", audio, out});
    }

    QTemporaryDir dir;
    const QString model = path("models/model.onnx");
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
    // The voice is learnt from the clip's speech (3.75 of its 6 s): near the network's embedding of
    // the whole clip, nearer than that of a 1.5-s part of it (0.27 away).
    const auto whole = test::referenceClips[0].golden("embs.f32");
    ASSERT_EQ(embedding.size(), whole.size());
    double dot = 0, squares = 0, wholeSquares = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        dot += double(embedding[i]) * whole[i];
        squares += double(embedding[i]) * embedding[i];
        wholeSquares += double(whole[i]) * whole[i];
    }
    EXPECT_LT(1.0 - dot / std::sqrt(squares * wholeSquares), 0.2);
}

TEST_F(VoiceCommands, FilterKeepsTheMatchingSegmentsAndReportsEachOne)
{
    ASSERT_EQ(enroll(path("six.wav"), path("voice.json")).exitCode, 0);
    CliRun run = runCli({"voice", "filter", "--embedding", path("voice.json"), "--model-file", model,
                         path("six.wav"), path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_GE(lines.size(), 2) << run.out.toStdString();
    // One voice speaks: every segment is kept, and only the silences between them are left out.
    double previousEnd = 0.0;
    for (const QByteArray& line : lines.mid(0, lines.size() - 1)) {
        const QList<QByteArray> fields = line.split(' ');
        ASSERT_EQ(fields.size(), 4) << line.toStdString();
        EXPECT_GE(fields[0].toDouble(), previousEnd) << run.out.toStdString();
        EXPECT_GT(fields[1].toDouble(), fields[0].toDouble()) << line.toStdString();
        previousEnd = fields[1].toDouble();
        EXPECT_EQ(fields[3], "kept") << line.toStdString();
    }
    const QList<QByteArray> total = lines.last().split(' ');
    ASSERT_EQ(total.size(), 6) << lines.last().toStdString();
    EXPECT_EQ(total[0], "kept");
    EXPECT_GT(total[1].toDouble(), 3.0);
    EXPECT_LT(total[1].toDouble(), 5.0);
    EXPECT_TRUE(lines.last().endsWith(" s of 6.00 s")) << lines.last().toStdString();
    EXPECT_NEAR(double(QFileInfo(path("out.wav")).size() - 44) / 2 / 16000, total[1].toDouble(), 0.01);

    // With a threshold nothing reaches, every segment is dropped and the recording is kept whole.
    run = runCli({"voice", "filter", "--embedding", path("voice.json"), "--model-file", model,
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
    expectFailures({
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
    });
    EXPECT_FALSE(QFile::exists(path("v.json")));
    EXPECT_FALSE(QFile::exists(path("o.wav")));
}

} // namespace
} // namespace kestrune
