#include "unit/runtime/speaker/SpeakerReference.h"

#include "core/async/RunUntilDone.h"
#include "core/voice/VoiceFilterEngine.h"
#include "core/voice/VoiceFilterError.h"
#include "platform/speech/RuntimeSpeakerDiarizer.h"
#include "runtime/audio/Wav.h"
#include "support/ModelServing.h"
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

QString dataPath(const char* file)
{
    return QString::fromStdString(test::testDataFile(file).string());
}

QByteArray referenceModel()
{
    return test::testDataBytes("speaker-random/model.onnx");
}

std::vector<float> jfk(std::size_t first, std::size_t count)
{
    const auto samples = runtime::readWavAs16kMono(test::testDataFile("jfk.wav"));
    return {samples.begin() + static_cast<std::ptrdiff_t>(first), samples.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

std::shared_ptr<RuntimeSpeakerDiarizerPackage> packageOnFiles(const QString& speaker,
                                                              const QString& voiceActivity = dataPath("silero-vad-v6.2.0-ggml.bin"))
{
    return std::make_shared<RuntimeSpeakerDiarizerPackage>(RuntimeSpeakerDiarizerPackage::fixedFiles(speaker, voiceActivity));
}

// The longest run of exact zeros.
std::size_t longestSilence(const std::vector<float>& samples)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const float sample : samples) {
        run = sample == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class RuntimeSpeakerDiarizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTRUNE_REQUIRE_SPEAKER_REFERENCE();
        KESTRUNE_REQUIRE_TESTDATA("silero-vad-v6.2.0-ggml.bin");
    }

    ModelStore store() const { return test::storeServedBy(directory.path(), server); }

    QTemporaryDir directory;
    test::TestHttpServer server;
};

// The filter on the runtime from download to filtering, as the dictation uses it.
TEST_F(RuntimeSpeakerDiarizerTest, DownloadsLoadsEmbedsAndFiltersWithTheRealNetworks)
{
    const QByteArray model = referenceModel();
    server.enqueue(test::publishedFile(test::testDataBytes("silero-vad-v6.2.0-ggml.bin")));
    server.enqueue(test::publishedFile(model));
    std::mutex lock;
    std::vector<State> states;
    VoiceFilterEngine engine(std::make_shared<RuntimeSpeakerDiarizerPackage>(RuntimeSpeakerDiarizerPackage::fromStore(store())),
                             [&](const State& state) {
                                 const std::lock_guard guard(lock);
                                 states.push_back(state);
                             });
    test::await(engine.prepare());
    ASSERT_TRUE(engine.isReady());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].target, "/ggml-org/whisper-vad/resolve/main/ggml-silero-v6.2.0.bin");
    EXPECT_EQ(server.requests()[1].target, "/Wespeaker/wespeaker-voxceleb-resnet34-LM/resolve/main/voxceleb_resnet34_LM.onnx");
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

    // Enrolled on 6 s of one voice, the filter keeps that voice's speech of a dictation and drops
    // the two seconds of silence in its middle.
    const std::vector<float> sample = jfk(0, 96000);
    const std::vector<float> embedding = test::await(engine.enroll(sample));
    ASSERT_EQ(embedding.size(), 256u);
    std::vector<float> dictation = jfk(0, 96000);
    dictation.insert(dictation.end(), 32000, 0.0f);
    const std::vector<float> more = jfk(96000, 64000);
    dictation.insert(dictation.end(), more.begin(), more.end());

    std::optional<QString> enrolledModel = engine.modelIdentity();
    engine.setEnrolledModelSource([&] { return enrolledModel; });
    const std::vector<float> kept = test::await(engine.filtered(dictation, embedding, 0.6f));
    EXPECT_LT(kept.size(), dictation.size() - 16000);
    EXPECT_GT(kept.size(), 96000u);
    EXPECT_LT(longestSilence(kept), 8000u);
    enrolledModel = QStringLiteral("sha256:another");
    EXPECT_EQ(test::awaitError<VoiceFilterError>(engine.filtered(dictation, embedding, 0.6f)),
              QStringLiteral("Your voice sample was made with another voice model. Record your voice again."));

    // Present files are not fetched again.
    VoiceFilterEngine again(std::make_shared<RuntimeSpeakerDiarizerPackage>(RuntimeSpeakerDiarizerPackage::fromStore(store())));
    test::await(again.prepare());
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(RuntimeSpeakerDiarizerTest, SegmentsFollowTheSpeechInSecondsFromTheGivenStart)
{
    const auto package = packageOnFiles(dataPath("speaker-random/model.onnx"));
    const auto diarizer = package->makeDiarizer(test::await(package->downloadModels([](DiarizerDownloadProgress) {})));
    // 1 s of silence, then 5 s of speech.
    std::vector<float> recording(16000, 0.0f);
    const std::vector<float> speech = jfk(0, 80000);
    recording.insert(recording.end(), speech.begin(), speech.end());
    const auto segments = diarizer->performCompleteDiarization(recording, 16000, 10.0);
    ASSERT_FALSE(segments.empty());
    EXPECT_GE(segments.front().startTime, 11.0f);
    EXPECT_LE(segments.back().endTime, 16.0f);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].embedding.size(), 256u);
        EXPECT_LT(segments[i].startTime, segments[i].endTime);
        if (i > 0) {
            EXPECT_LE(segments[i - 1].endTime, segments[i].startTime);
        }
    }
    EXPECT_FLOAT_EQ(diarizer->cosineDistance({1.0f, 0.0f}, {0.0f, 2.0f}), 1.0f);

    // Silence holds no speaker: no segments, and no voice to learn.
    EXPECT_TRUE(diarizer->performCompleteDiarization(std::vector<float>(48000, 0.0f), 16000, 0.0).empty());
    for (const std::vector<float>& noVoice : {std::vector<float>(1600, 0.1f), std::vector<float>(64000, 0.0f)}) {
        try {
            diarizer->extractEmbedding(noVoice);
            ADD_FAILURE() << "a voice from " << noVoice.size() << " samples without speech";
        } catch (const Error& error) {
            EXPECT_EQ(error.description(), QStringLiteral("That was too quiet or too short — try again and speak clearly."));
        }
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
    const QString speaker = dataPath("speaker-random/model.onnx");
    const QString absent = directory.filePath("absent.bin");
    const struct {
        QString speaker;
        QString voiceActivity;
        QString message;
    } cases[] = {
        {absent, dataPath("silero-vad-v6.2.0-ggml.bin"), QStringLiteral("The voice filter model was not found at %1.").arg(absent)},
        {speaker, absent, QStringLiteral("The voice-activity model was not found at %1.").arg(absent)},
        {damaged, dataPath("silero-vad-v6.2.0-ggml.bin"), QStringLiteral("model file is malformed")},
        {speaker, damaged, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speaker.toStdString() + " " + c.voiceActivity.toStdString());
        VoiceFilterEngine engine(packageOnFiles(c.speaker, c.voiceActivity));
        try {
            test::await(engine.prepare());
            ADD_FAILURE() << "loaded";
        } catch (const std::exception&) {
        }
        EXPECT_EQ(engine.loadState().kind(), State::Kind::failed);
        EXPECT_FALSE(engine.loadState().failureMessage().isEmpty());
        EXPECT_TRUE(engine.loadState().failureMessage().startsWith(c.message)) << engine.loadState().failureMessage().toStdString();
    }
}

} // namespace
} // namespace kestrune
