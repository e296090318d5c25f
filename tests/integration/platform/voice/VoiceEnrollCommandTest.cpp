#include "runtime/speaker/CosineDistance.h"
#include "runtime/speaker/Fbank.h"
#include "runtime/speaker/SpeakerNetwork.h"
#include "support/Services.h"
#include "support/TestData.h"
#include "support/desktop/DesktopTesting.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// `kestrune-cli voice enroll` records the default microphone while it counts down, and learns the
// voice it heard.
TEST(VoiceEnrollCommandTest, RecordsTheMicrophoneWhileCountingDown)
{
    KESTRUNE_REQUIRE_SERVICE(test::soundServerAvailable(), "The test sound server");
    KESTRUNE_REQUIRE_TESTDATA("speaker-random/model.onnx");
    KESTRUNE_REQUIRE_TESTDATA("jfk.wav");
    KESTRUNE_REQUIRE_TESTDATA("silero-vad-v6.2.0-ggml.bin");
    test::setDefaultSource(QStringLiteral("kestrune_microphone_48000"));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("voice.json"));
    // The voice-activity model is found beside the speaker model.
    const QString model = dir.filePath(QStringLiteral("model.onnx"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(test::testDataFile("speaker-random/model.onnx").string()), model));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(test::testDataFile("silero-vad-v6.2.0-ggml.bin").string()),
                            dir.filePath(QStringLiteral("ggml-silero-v6.2.0.bin"))));
    QProcess cli;
    QByteArray errors;
    QObject::connect(&cli, &QProcess::readyReadStandardError, [&] { errors += cli.readAllStandardError(); });
    cli.start(QStringLiteral(KESTRUNE_BINARY_DIR "/src/cli/kestrune-cli"),
              {"voice", "enroll", "--seconds", "3", "--model-file", model, out});
    ASSERT_TRUE(test::waitFor([&] { return errors.contains("keep talking for 3s"); }, 20s)) << errors.toStdString();
    {
        const test::MicrophoneFeed feed(48000, test::referenceSpeech(3.5, 48000));
        ASSERT_TRUE(test::waitFor([&] { return cli.state() == QProcess::NotRunning; }, 20s));
        EXPECT_TRUE(feed.error().isEmpty()) << feed.error().toStdString();
    }
    errors += cli.readAllStandardError();
    ASSERT_EQ(cli.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(cli.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(errors.startsWith("Recording — keep talking for 3s…\nRecording — keep talking for 2s…\n"
                                  "Recording — keep talking for 1s…\n"))
        << errors.toStdString();

    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject voice = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_TRUE(voice.value("model").toString().startsWith("sha256:8a71d4484eb66284"));
    std::vector<float> embedding;
    for (const QJsonValue value : voice.value("embedding").toArray())
        embedding.push_back(static_cast<float>(value.toDouble()));
    ASSERT_EQ(embedding.size(), 256u);

    // What it heard is the speech fed in, not silence: near the network's embedding of that whole
    // speech (the voice is learnt from its speech regions only, so not at the same point).
    const auto network = runtime::speaker::SpeakerNetwork::load(test::testDataFile("speaker-random/model.onnx"));
    const auto embed = [&](const std::vector<float>& samples) {
        auto features = runtime::speaker::logMelFbank(samples);
        runtime::speaker::subtractBinMeans(features);
        return network.embedding(features);
    };
    const double toSpeech = runtime::speaker::cosineDistance(embedding, embed(test::referenceSpeech(3.0)));
    const double toSilence = runtime::speaker::cosineDistance(embedding, embed(std::vector<float>(48000, 0.0f)));
    EXPECT_LT(toSpeech, 0.2);
    EXPECT_LT(toSpeech, toSilence) << "to silence " << toSilence;
}

} // namespace
} // namespace kestrune
