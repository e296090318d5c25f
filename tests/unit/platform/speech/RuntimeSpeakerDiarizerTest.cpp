#include "unit/runtime/speaker/SpeakerReference.h"

#include "core/async/RunUntilDone.h"
#include "core/voice/VoiceFilterEngine.h"
#include "core/voice/VoiceFilterError.h"
#include "platform/speech/RuntimeSpeakerDiarizer.h"
#include "runtime/audio/Wav.h"
#include "support/NetworkTesting.h"
#include "support/QtPrinters.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace kestrune {
namespace {

using platform::RuntimeSpeakerDiarizerPackage;
using State = SpeechModelLoadState;

QByteArray referenceModel()
{
    QFile file(QString::fromStdString(test::testDataFile("speaker-random/model.onnx").string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

std::vector<float> jfk(std::size_t first, std::size_t count)
{
    const auto samples = runtime::readWavAs16kMono(test::testDataFile("jfk.wav"));
    return {samples.begin() + static_cast<std::ptrdiff_t>(first), samples.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

class RuntimeSpeakerDiarizerTest : public ::testing::Test {
protected:
    void SetUp() override { KESTRUNE_REQUIRE_SPEAKER_REFERENCE(); }

    ModelStore store() const
    {
        ModelStore::Configuration configuration;
        configuration.directory = directory.filePath("models");
        configuration.baseURL = server.url("/").toString();
        return ModelStore(configuration);
    }

    QTemporaryDir directory;
    test::TestHttpServer server;
};

// The filter on the runtime from download to filtering, as the dictation uses it.
TEST_F(RuntimeSpeakerDiarizerTest, DownloadsLoadsEmbedsAndFiltersWithTheRealNetwork)
{
    const QByteArray model = referenceModel();
    server.enqueue(test::ScriptedResponse{.status = 200, .body = model});
    std::mutex lock;
    std::vector<State> states;
    VoiceFilterEngine engine(std::make_shared<RuntimeSpeakerDiarizerPackage>(RuntimeSpeakerDiarizerPackage::fromStore(store()),
                                                                             RuntimeSpeakerDiarizerPackage::wholeRecording()),
                             [&](const State& state) {
                                 const std::lock_guard guard(lock);
                                 states.push_back(state);
                             });
    test::await(engine.prepare());
    ASSERT_TRUE(engine.isReady());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, "/Wespeaker/wespeaker-voxceleb-resnet34-LM/resolve/main/voxceleb_resnet34_LM.onnx");
    EXPECT_EQ(engine.modelIdentity(),
              QStringLiteral("sha256:") + QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex());
    {
        const std::lock_guard guard(lock);
        ASSERT_GE(states.size(), 3u);
        EXPECT_EQ(states.front(), State::downloading(0));
        EXPECT_EQ(states[states.size() - 2], State::loading());
        EXPECT_EQ(states.back(), State::ready());
        EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const State& s) { return s == State::downloading(1.0); }));
    }

    // The enrolled voice of the 6-s clip is the reference's embedding of it.
    const test::ReferenceClip& clip = test::referenceClips[0];
    const std::vector<float> sample = jfk(0, clip.samples);
    const std::vector<float> embedding = test::await(engine.enroll(sample));
    const auto golden = clip.golden("embs.f32");
    const auto d = test::deviation(embedding, golden);
    EXPECT_LE(d.largest, 5e-5 * d.largestGolden);

    // The same voice is kept whole; a voice file of another model is refused.
    std::optional<QString> enrolledModel = engine.modelIdentity();
    engine.setEnrolledModelSource([&] { return enrolledModel; });
    EXPECT_EQ(test::await(engine.filtered(sample, embedding, 0.6f)), sample);
    enrolledModel = QStringLiteral("sha256:another");
    EXPECT_EQ(test::awaitError<VoiceFilterError>(engine.filtered(sample, embedding, 0.6f)),
              QStringLiteral("Your voice sample was made with another voice model. Record your voice again."));

    // A present file is not fetched again.
    VoiceFilterEngine again(std::make_shared<RuntimeSpeakerDiarizerPackage>(RuntimeSpeakerDiarizerPackage::fromStore(store()),
                                                                            RuntimeSpeakerDiarizerPackage::wholeRecording()));
    test::await(again.prepare());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(RuntimeSpeakerDiarizerTest, SegmentsAreInSecondsFromTheGivenStart)
{
    RuntimeSpeakerDiarizerPackage package(
        RuntimeSpeakerDiarizerPackage::fixedFile(QString::fromStdString(test::testDataFile("speaker-random/model.onnx").string())),
        [](std::span<const float>) { return std::vector<runtime::speaker::SpeechRegion>{{8000, 40000}, {56000, 60000}}; });
    const auto models = test::await(package.downloadModels([](DiarizerDownloadProgress) {}));
    const auto diarizer = package.makeDiarizer(models);
    const auto segments = diarizer->performCompleteDiarization(jfk(0, 64000), 16000, 10.0);
    ASSERT_FALSE(segments.empty());
    EXPECT_FLOAT_EQ(segments.front().startTime, 10.5f);
    EXPECT_FLOAT_EQ(segments.back().endTime, 13.75f);
    for (const DiarizedSegment& segment : segments)
        EXPECT_EQ(segment.embedding.size(), 256u);
    EXPECT_FLOAT_EQ(diarizer->cosineDistance({1.0f, 0.0f}, {0.0f, 2.0f}), 1.0f);
    // Too little speech for a voice.
    EXPECT_THROW(diarizer->extractEmbedding(std::vector<float>(1600, 0.1f)), Error);
    try {
        diarizer->extractEmbedding(std::vector<float>(1600, 0.1f));
    } catch (const Error& error) {
        EXPECT_EQ(error.description(), QStringLiteral("That was too quiet or too short — try again and speak clearly."));
    }
    diarizer->cleanup();
    EXPECT_THROW(diarizer->extractEmbedding(jfk(0, 32000)), Error);
}

TEST_F(RuntimeSpeakerDiarizerTest, AMissingOrDamagedModelFailsTheLoadWithItsReason)
{
    const QString damaged = directory.filePath("damaged.onnx");
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(referenceModel().left(100000));
    }
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {directory.filePath("absent.onnx"), QStringLiteral("The voice filter model was not found at %1.").arg(directory.filePath("absent.onnx"))},
        {damaged, QStringLiteral("model file is malformed")},
    };
    for (const auto& c : cases) {
        VoiceFilterEngine engine(std::make_shared<RuntimeSpeakerDiarizerPackage>(RuntimeSpeakerDiarizerPackage::fixedFile(c.path),
                                                                                 RuntimeSpeakerDiarizerPackage::wholeRecording()));
        try {
            test::await(engine.prepare());
            ADD_FAILURE() << "loaded " << c.path.toStdString();
        } catch (const std::exception&) {
        }
        EXPECT_EQ(engine.loadState().kind(), State::Kind::failed);
        EXPECT_TRUE(engine.loadState().failureMessage().startsWith(c.message)) << engine.loadState().failureMessage().toStdString();
    }
}

} // namespace
} // namespace kestrune
