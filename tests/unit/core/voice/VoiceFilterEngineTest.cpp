#include "unit/core/voice/VoiceFilterDoubles.h"

#include "core/async/RunUntilDone.h"
#include "core/settings/KestruneSettings.h"
#include "core/voice/VoiceFilterEngine.h"
#include "core/voice/VoiceFilterError.h"
#include "core/voice/VoiceFilterFactory.h"
#include "support/InMemorySecretStore.h"
#include "support/NetworkTesting.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using State = SpeechModelLoadState;
using Phase = DiarizerDownloadProgress::Phase;
using test::await;
using test::awaitError;

// Samples numbered 0, 1, 2, … so that a filtered result shows which ranges it took.
std::vector<float> numbered(std::size_t count)
{
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 0.0f);
    return samples;
}

std::vector<float> range(std::size_t from, std::size_t to)
{
    std::vector<float> samples(to - from);
    std::iota(samples.begin(), samples.end(), static_cast<float>(from));
    return samples;
}

class VoiceFilterEngineTest : public ::testing::Test {
protected:
    VoiceFilterEngineTest()
        : package(std::make_shared<test::FakeDiarizerPackage>(clock))
        , engine(package, [this](const State& state) {
            const std::lock_guard lock(m_lock);
            m_states.push_back(state);
        })
    {
    }

    std::vector<State> states() const
    {
        const std::lock_guard lock(m_lock);
        return m_states;
    }
    void waitForState(const State& state)
    {
        EXPECT_TRUE(runEventLoopUntil([&] { return engine.loadState() == state; }, 5000ms))
            << "state is " << testing::PrintToString(engine.loadState());
    }
    // Until the fake's download sleeps on the clock.
    void waitForDownload()
    {
        EXPECT_TRUE(runEventLoopUntil([&] { return clock.pendingWakeUps() == 1; }, 5000ms));
    }
    void prepareWith(const QString& enrolledModel)
    {
        await(engine.prepare());
        engine.setEnrolledModelSource([enrolledModel] { return enrolledModel; });
    }
    std::vector<float> filter(const std::vector<float>& samples, float threshold = 0.6f)
    {
        return await(engine.filtered(samples, {0.0f}, threshold));
    }

    ManualClock clock;
    std::shared_ptr<test::FakeDiarizerPackage> package;
    VoiceFilterEngine engine;

private:
    mutable std::mutex m_lock;
    std::vector<State> m_states;
};

TEST_F(VoiceFilterEngineTest, PrepareDownloadsThenLoadsAndDoesNothingOnceLoaded)
{
    EXPECT_EQ(engine.loadState(), State::idle());
    EXPECT_FALSE(engine.modelIdentity());
    await(engine.prepare());
    EXPECT_TRUE(engine.isReady());
    EXPECT_EQ(engine.modelIdentity(), QStringLiteral("speaker-model-1"));
    EXPECT_EQ(states(), (std::vector<State>{State::downloading(0), State::loading(), State::ready()}));
    await(engine.prepare());
    EXPECT_EQ(package->events(), (QStringList{"download", "make diarizer"}));
    EXPECT_EQ(states().size(), 3u);
}

TEST_F(VoiceFilterEngineTest, ProgressReportsShowDownloadingClampedOrLoadingWhileCompiling)
{
    package->downloadTime = 10s;
    const Task<> preparing = engine.prepare();
    waitForDownload();
    EXPECT_EQ(engine.loadState(), State::downloading(0));
    const auto report = package->progress();
    const struct {
        DiarizerDownloadProgress progress;
        State shown;
    } cases[] = {
        {{0.25, Phase::downloading}, State::downloading(0.25)},
        {{1.4, Phase::downloading}, State::downloading(1.0)},
        {{0.5, Phase::listing}, State::downloading(0.5)},
        {{0.7, Phase::compiling}, State::loading()},
        {{-3.0, Phase::downloading}, State::downloading(0.0)},
    };
    for (const auto& c : cases) {
        report(c.progress);
        waitForState(c.shown);
    }
    clock.advance(10s);
    await(preparing);
    // Reports of a load that has ended change nothing.
    report({0.3, Phase::downloading});
    await(engine.enroll({}));
    EXPECT_TRUE(engine.isReady());
    EXPECT_EQ(states().back(), State::ready());
}

TEST_F(VoiceFilterEngineTest, ADownloadFailureIsShownAndRethrown)
{
    package->downloadError = QStringLiteral("The voice model could not be downloaded.");
    EXPECT_EQ(awaitError<test::DiarizerFailure>(engine.prepare()), QStringLiteral("The voice model could not be downloaded."));
    EXPECT_EQ(engine.loadState(), State::failed(QStringLiteral("The voice model could not be downloaded.")));
    EXPECT_EQ(states(), (std::vector<State>{State::downloading(0), State::failed(QStringLiteral("The voice model could not be downloaded."))}));
    package->downloadError.reset();
    await(engine.prepare());
    EXPECT_TRUE(engine.isReady());
}

TEST_F(VoiceFilterEngineTest, EnrollingAndFilteringNeedTheLoadedDiarizer)
{
    EXPECT_EQ(awaitError<VoiceFilterError>(engine.enroll(std::vector<float>(32000))),
              QStringLiteral("Voice filter model is not loaded yet."));
    EXPECT_EQ(awaitError<VoiceFilterError>(engine.filtered(numbered(100), {0.0f}, 0.6f)),
              QStringLiteral("Voice filter model is not loaded yet."));
    await(engine.prepare());
    EXPECT_EQ(await(engine.enroll(std::vector<float>(32000))), std::vector<float>{32000.0f});
    await(engine.shutdown());
    EXPECT_EQ(engine.loadState(), State::idle());
    EXPECT_FALSE(engine.modelIdentity());
    EXPECT_EQ(awaitError<VoiceFilterError>(engine.enroll(std::vector<float>(32000))),
              QStringLiteral("Voice filter model is not loaded yet."));
    EXPECT_EQ(package->events().last(), QStringLiteral("cleanup"));
    // Unlike the Parakeet engine, the filter loads again after a shutdown.
    await(engine.prepare());
    EXPECT_TRUE(engine.isReady());
    EXPECT_EQ(VoiceFilterError::sampleTooShort().description(),
              QStringLiteral("That recording was too short to learn a voice from."));
}

TEST_F(VoiceFilterEngineTest, KeepsTheMatchingSegmentsInTimeOrder)
{
    prepareWith(QStringLiteral("speaker-model-1"));
    const std::vector<float> recording = numbered(48000); // 3 s
    const auto segment = [](float distance, float start, float end) { return DiarizedSegment({distance}, start, end); };
    const struct {
        const char* what;
        std::vector<DiarizedSegment> segments;
        std::vector<float> expected;
    } cases[] = {
        {"overlapping segments are appended as they are",
         {segment(0.1f, 1.0f, 2.0f), segment(0.2f, 0.5f, 1.5f)},
         [] { auto v = range(8000, 24000); auto w = range(16000, 32000); v.insert(v.end(), w.begin(), w.end()); return v; }()},
        {"a segment before the start or past the end is clipped",
         {segment(0.0f, -0.5f, 0.25f), segment(0.0f, 2.75f, 4.0f)},
         [] { auto v = range(0, 4000); auto w = range(44000, 48000); v.insert(v.end(), w.begin(), w.end()); return v; }()},
        {"a distance equal to the threshold drops the segment",
         {segment(0.6f, 0.0f, 1.0f), segment(0.59f, 2.0f, 3.0f)}, range(32000, 48000)},
        {"no segment within the threshold leaves the recording unchanged",
         {segment(0.6f, 0.0f, 1.0f), segment(0.9f, 1.0f, 3.0f)}, recording},
        {"matching only empty ranges leaves the recording unchanged",
         {segment(0.1f, 1.0f, 1.0f), segment(0.1f, 2.0f, 1.5f), segment(0.1f, 3.5f, 4.0f)}, recording},
        {"no segments at all", {}, recording},
        {"times that are not numbers add nothing",
         {segment(0.1f, std::nanf(""), 1.0f), segment(0.1f, 0.0f, std::nanf("")), segment(0.1f, 2.0f, 2.5f)},
         range(32000, 40000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        package->segments = c.segments;
        const std::vector<float> filtered = filter(recording);
        EXPECT_EQ(filtered.size(), c.expected.size());
        EXPECT_EQ(filtered, c.expected);
    }
    EXPECT_EQ(package->events().last(), QStringLiteral("diarize 48000 at 16000 Hz from 0"));
}

TEST_F(VoiceFilterEngineTest, DiarizerFailuresPropagateUnchanged)
{
    prepareWith(QStringLiteral("speaker-model-1"));
    package->failure = QStringLiteral("diarization ran out of memory");
    EXPECT_EQ(awaitError<test::DiarizerFailure>(engine.filtered(numbered(16000), {0.0f}, 0.6f)),
              QStringLiteral("diarization ran out of memory"));
    EXPECT_EQ(awaitError<test::DiarizerFailure>(engine.enroll(numbered(16000))),
              QStringLiteral("diarization ran out of memory"));
}

TEST_F(VoiceFilterEngineTest, AnEmbeddingFromAnotherModelIsRefused)
{
    package->segments = {DiarizedSegment({0.1f}, 0.0f, 0.5f)};
    await(engine.prepare());
    const QString refused = QStringLiteral("Your voice sample was made with another voice model. Record your voice again.");
    EXPECT_EQ(awaitError<VoiceFilterError>(engine.filtered(numbered(16000), {0.0f}, 0.6f)), refused);
    // The source is asked at every call: the stored voice may change between dictations.
    std::optional<QString> stored;
    engine.setEnrolledModelSource([&stored] { return stored; });
    EXPECT_EQ(awaitError<VoiceFilterError>(engine.filtered(numbered(16000), {0.0f}, 0.6f)), refused);
    stored = QStringLiteral("speaker-model-0");
    EXPECT_EQ(awaitError<VoiceFilterError>(engine.filtered(numbered(16000), {0.0f}, 0.6f)), refused);
    stored = QStringLiteral("speaker-model-1");
    EXPECT_EQ(filter(numbered(16000)).size(), 8000u);
}

TEST_F(VoiceFilterEngineTest, AShutdownDuringTheDownloadEndsThatLoad)
{
    package->downloadTime = 5s;
    const Task<> preparing = engine.prepare();
    waitForDownload();
    const Task<> stopping = engine.shutdown();
    await(stopping);
    EXPECT_EQ(engine.loadState(), State::idle());
    clock.advance(5s);
    awaitError<CancellationError>(preparing);
    EXPECT_EQ(engine.loadState(), State::idle());
    EXPECT_FALSE(package->events().contains(QStringLiteral("make diarizer")));
}

} // namespace
} // namespace kestrune

namespace kestrune {
namespace {

// The dictation's filters compare with the stored voice only when the loaded model made it.
TEST(VoiceFilterFactoryTest, FiltersReadWhichModelMadeTheStoredVoiceAtEveryDictation)
{
    ManualClock clock;
    const auto package = std::make_shared<test::FakeDiarizerPackage>(clock);
    package->segments = {DiarizedSegment({0.1f}, 0.0f, 0.5f)};
    auto settings = std::make_unique<KestruneSettings>(std::make_shared<InMemoryDefaultsStore>(),
                                                       Keychain(std::make_shared<test::InMemorySecretStore>()));
    std::vector<State> states;
    const VoiceFilterFactory factory = makeVoiceFilterFactory(package, settings.get());
    const std::shared_ptr<VoiceFilter> filter = factory([&states](const State& state) { states.push_back(state); });
    await(filter->prepare());
    EXPECT_EQ(states.back(), State::ready());

    const std::vector<float> recording(16000, 0.25f);
    EXPECT_EQ(awaitError<VoiceFilterError>(filter->filtered(recording, {0.0f}, 0.6f)),
              VoiceFilterError::enrolledWithAnotherModel().description());
    settings->setVoiceEmbeddingModel(QStringLiteral("speaker-model-1"));
    EXPECT_EQ(await(filter->filtered(recording, {0.0f}, 0.6f)).size(), 8000u);
    settings->setVoiceEmbeddingModel(QStringLiteral("speaker-model-2"));
    EXPECT_EQ(awaitError<VoiceFilterError>(filter->filtered(recording, {0.0f}, 0.6f)),
              VoiceFilterError::enrolledWithAnotherModel().description());
    settings.reset();
    EXPECT_EQ(awaitError<VoiceFilterError>(filter->filtered(recording, {0.0f}, 0.6f)),
              VoiceFilterError::enrolledWithAnotherModel().description());
}

} // namespace
} // namespace kestrune
