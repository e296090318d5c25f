#include "unit/core/dictation/CoordinatorFixture.h"
#include "unit/runtime/speaker/SpeakerReference.h"

#include "core/settings/KestruneSettings.h"
#include "core/voice/VoiceFilterEngine.h"
#include "core/voice/VoiceFilterFactory.h"
#include "platform/speech/RuntimeSpeakerDiarizer.h"
#include "runtime/audio/Wav.h"
#include "support/InMemorySecretStore.h"
#include "support/NetworkTesting.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using platform::RuntimeSpeakerDiarizerPackage;

QString dataPath(const char* file)
{
    return QString::fromStdString(test::testDataFile(file).string());
}

std::vector<float> jfk(std::size_t first, std::size_t count)
{
    const auto samples = runtime::readWavAs16kMono(test::testDataFile("jfk.wav"));
    return {samples.begin() + static_cast<std::ptrdiff_t>(first), samples.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

// The dictation with the voice filter on the speech runtime, as the program wires it: the
// coordinator's filters come from the factory on the runtime's diarizer, the stored voice's model
// from the settings.
class VoiceFilterDictationTest : public test::CoordinatorFixture {
protected:
    void SetUp() override
    {
        KESTRUNE_REQUIRE_SPEAKER_REFERENCE();
        KESTRUNE_REQUIRE_TESTDATA("silero-vad-v6.2.0-ggml.bin");
        const auto package = std::make_shared<RuntimeSpeakerDiarizerPackage>(RuntimeSpeakerDiarizerPackage::fixedFiles(
            dataPath("speaker-random/model.onnx"), dataPath("silero-vad-v6.2.0-ggml.bin")));
        voiceFilters = makeVoiceFilterFactory(package, &stored);

        VoiceFilterEngine enrolment(package);
        test::await(enrolment.prepare());
        settings->voiceEmbeddingValue = test::await(enrolment.enroll(jfk(0, 96000)));
        settings->voiceFilterEnabledValue = true;
        stored.setVoiceEmbeddingModel(*enrolment.modelIdentity());

        // 6 s of the enrolled voice, 2 s of silence, 4 s more of it.
        std::vector<float> dictation = jfk(0, 96000);
        dictation.insert(dictation.end(), 32000, 0.0f);
        const std::vector<float> more = jfk(96000, 64000);
        dictation.insert(dictation.end(), more.begin(), more.end());
        recorder->recording = dictation;
    }

    // The filter runs on a worker of its own: the event loop turns until `done`.
    void settleUntil(const std::function<bool()>& done)
    {
        EXPECT_TRUE(runEventLoopUntil(
            [&] {
                settle();
                return done();
            },
            60s));
    }

    // The number of samples the engine was given to transcribe.
    std::optional<std::size_t> transcribed() const
    {
        for (const QString& event : journal.events) {
            if (event.startsWith(QStringLiteral("engine1.transcribe ")))
                return event.section(u' ', 1).toULongLong();
        }
        return std::nullopt;
    }

    void startAndDictate()
    {
        create();
        const Task<void> startUp = coordinator->start(false);
        settleUntil([&] { return startUp.isDone() && coordinator->voiceFilterState().isReady(); });
        dictate(12s);
        settleUntil([&] { return transcribed().has_value(); });
    }

    KestruneSettings stored{std::make_shared<InMemoryDefaultsStore>(), Keychain(std::make_shared<test::InMemorySecretStore>())};
};

TEST_F(VoiceFilterDictationTest, TheEnrolledVoiceIsTranscribedWithoutTheSilenceBetween)
{
    startAndDictate();
    const std::size_t recorded = recorder->recording->size();
    ASSERT_TRUE(transcribed());
    EXPECT_LT(*transcribed(), recorded - 16000);
    EXPECT_GT(*transcribed(), recorded / 2);
    for (const QString& line : logTexts())
        EXPECT_FALSE(line.contains(QStringLiteral("voice filter failed"))) << line.toStdString();
}

TEST_F(VoiceFilterDictationTest, AVoiceOfAnotherModelLeavesTheRecordingWhole)
{
    stored.setVoiceEmbeddingModel(QStringLiteral("sha256:another"));
    startAndDictate();
    EXPECT_EQ(transcribed(), recorder->recording->size());
    EXPECT_TRUE(logged(QStringLiteral("[pipeline] voice filter failed, using unfiltered audio: Your voice sample was "
                                      "made with another voice model. Record your voice again.")));
}

} // namespace
} // namespace kestrune
