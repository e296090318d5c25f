#include "core/async/Cancellation.h"
#include "core/contracts/TranscriptionError.h"
#include "core/models/ModelStore.h"
#include "core/settings/KestruneSettings.h"
#include "core/speech/LocalWhisperEngine.h"
#include "core/speech/ProviderFactory.h"
#include "platform/speech/RuntimeWhisperRecognizer.h"
#include "support/InMemorySecretStore.h"
#include "support/ModelServing.h"
#include "support/NetworkTesting.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;
using State = SpeechModelLoadState;

// The Whisper engine as the desktop program gets it: from the provider factory, its files from a
// model store (here one whose address is a server on this machine), the recognizer on our runtime. The random-weight tiny model
// stands in for base.en; the voice-activity model is the real one.
class WhisperEngineOnStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin");
        KESTRUNE_REQUIRE_TESTDATA("silero-vad-v6.2.0-ggml.bin");
    }

    ModelStore store() const { return test::storeServedBy(directory.path(), origin); }
    // Built by the factory, from an environment set up as the desktop program sets it up.
    std::shared_ptr<LocalWhisperEngine> engine()
    {
        ProviderFactory::Environment environment;
        environment.modelStore = store();
        environment.whisperRecognizers = &RuntimeWhisperRecognizerPackage::onStore;
        KestruneSettings settings(std::make_shared<InMemoryDefaultsStore>(),
                                  Keychain(std::make_shared<test::InMemorySecretStore>()));
        settings.setTranscriptionSource(TranscriptionSource::onDevice);
        settings.setModel(OnDeviceModel::baseEN);
        const std::shared_ptr<TranscriptionEngine> built =
            ProviderFactory(environment).makeEngine(settings, [this](const State& state) {
                const std::lock_guard lock(m_lock);
                m_states.push_back(state);
            });
        auto whisper = std::dynamic_pointer_cast<LocalWhisperEngine>(built);
        EXPECT_NE(whisper, nullptr);
        return whisper;
    }
    std::vector<State> states() const
    {
        const std::lock_guard lock(m_lock);
        return m_states;
    }
    void place(const ModelFile& file, const QByteArray& content) const
    {
        const QString path = store().path(file);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile placed(path);
        ASSERT_TRUE(placed.open(QIODevice::WriteOnly));
        placed.write(content);
    }

    QTemporaryDir directory;
    test::TestHttpServer origin;
    const ModelFile weightsFile = ModelFile::of(OnDeviceModel::baseEN);
    const QByteArray weights = test::testDataBytes("whisper-tiny-random/model-f16.bin");
    const QByteArray voiceActivity = test::testDataBytes("silero-vad-v6.2.0-ggml.bin");

private:
    mutable std::mutex m_lock;
    std::vector<State> m_states;
};

TEST_F(WhisperEngineOnStoreTest, DownloadsTheVoiceActivityModelThenTheWeightsWithTheirProgress)
{
    origin.enqueue(test::publishedFile(voiceActivity));
    origin.enqueue(test::publishedFile(weights));
    auto whisper = engine();
    test::await(whisper->prepare());
    EXPECT_TRUE(whisper->isReady());

    ASSERT_EQ(origin.requests().size(), 2);
    EXPECT_EQ(origin.requests()[0].target, "/ggml-org/whisper-vad/resolve/main/ggml-silero-v6.2.0.bin");
    EXPECT_EQ(origin.requests()[1].target, "/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin");
    // The real file matches the SHA-256 the store expects of it.
    EXPECT_TRUE(store().isPresent(ModelFile::voiceActivity()));
    EXPECT_TRUE(store().isPresent(weightsFile));

    // downloading(0), the weights' fractions rising to 1, then loading and ready.
    const std::vector<State> seen = states();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), State::downloading(0));
    EXPECT_EQ(std::vector(seen.end() - 3, seen.end()), (std::vector{State::downloading(1), State::loading(), State::ready()}));
    double last = 0;
    for (auto state = seen.begin(); state != seen.end() - 2; ++state) {
        ASSERT_EQ(state->kind(), State::Kind::downloading) << "state " << (state - seen.begin());
        EXPECT_GE(*state->progress(), last);
        last = *state->progress();
    }
}

TEST_F(WhisperEngineOnStoreTest, FilesPlacedByHandAreUsedWithoutDownloading)
{
    place(ModelFile::voiceActivity(), voiceActivity);
    place(weightsFile, weights);
    auto whisper = engine();
    test::await(whisper->prepare());
    EXPECT_EQ(states(), (std::vector{State::downloading(0), State::loading(), State::ready()}));
    EXPECT_TRUE(origin.requests().isEmpty());
}

TEST_F(WhisperEngineOnStoreTest, DownloadFailuresFailTheLoadWithTheStoresDescription)
{
    const struct {
        const char* name;
        std::vector<test::ScriptedResponse> answers;
        const char* fileName;
    } cases[] = {
        // Not the file Kestrune knows, though nothing else says so.
        {"altered voice-activity model", {{.body = QByteArray(885'098, 'x')}}, "ggml-silero-v6.2.0.bin"},
        {"missing weights", {test::publishedFile(voiceActivity), {.status = 404}}, "ggml-base.en.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(directory.filePath("models")).removeRecursively();
        for (const test::ScriptedResponse& answer : c.answers)
            origin.enqueue(answer);
        auto whisper = engine();
        const QString description = test::awaitError<TranscriptionError>(whisper->prepare());
        ASSERT_TRUE(description.startsWith("Transcription failed: ")) << description.toStdString();
        EXPECT_TRUE(description.contains(QLatin1String(c.fileName))) << description.toStdString();
        EXPECT_EQ(whisper->loadState(), State::failed(description.mid(QStringLiteral("Transcription failed: ").size())));
    }
}

TEST_F(WhisperEngineOnStoreTest, ShutdownDuringTheDownloadCancelsIt)
{
    place(ModelFile::voiceActivity(), voiceActivity);
    // The weights never come: only a cancelled download lets the load end.
    origin.enqueue({.ending = test::ScriptedResponse::Ending::stall});
    auto whisper = engine();
    const Task<> preparing = whisper->prepare();
    ASSERT_TRUE(runEventLoopUntil([&] { return origin.requests().size() == 1; }, 10s));
    test::await(whisper->shutdown());
    EXPECT_EQ(whisper->loadState(), State::idle());
    const std::size_t reported = states().size();

    EXPECT_THROW(test::await(preparing), CancellationError);
    EXPECT_EQ(states().size(), reported);
    EXPECT_FALSE(store().isPresent(weightsFile));

    // The store let go of the file: the next load fetches it.
    origin.enqueue(test::publishedFile(weights));
    test::await(whisper->prepare());
    EXPECT_TRUE(whisper->isReady());
}

} // namespace
} // namespace kestrune::platform
