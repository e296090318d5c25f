#include "core/async/Cancellation.h"
#include "core/async/Clock.h"
#include "core/async/Sleep.h"
#include "core/contracts/TranscriptionError.h"
#include "core/speech/ParakeetEngine.h"
#include "support/LoadStateRecorder.h"
#include "support/NetworkTesting.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::awaitError;
using Phase = ParakeetRecognizer::Phase;

class FailureForTest final : public Error {
public:
    explicit FailureForTest(const QString& description) : Error(description) {}
};

// A recognizer whose every operation notes itself, may send progress reports, then waits its delay
// on the test's clock and returns or fails. It runs on the engine's worker; the test reads what
// it noted from the main thread.
class FakeRecognizer final : public ParakeetRecognizer, public std::enable_shared_from_this<FakeRecognizer> {
public:
    struct Step {
        Seconds delay{0};
        std::optional<QString> error;
        std::vector<std::pair<double, Phase>> reports; // sent when the step starts
    };

    explicit FakeRecognizer(ManualClock& clock) : m_clock(clock) {}

    Step download, load, manager, transcription;
    QString text = QStringLiteral(" [noise] hello   world ");

    QStringList events() const
    {
        const std::lock_guard lock(m_lock);
        return m_events;
    }
    // The handler the last load was given, for reports that arrive late.
    ProgressHandler progress() const
    {
        const std::lock_guard lock(m_lock);
        return m_progress;
    }

    Task<QString> downloadModels(ProgressHandler progress) override
    {
        co_await run(QStringLiteral("download"), download, progress);
        co_return QStringLiteral("/models/parakeet");
    }
    Task<std::shared_ptr<Models>> loadModels(QString location, ProgressHandler progress) override
    {
        co_await run(QStringLiteral("load ") + location, load, progress);
        co_return std::make_shared<Models>();
    }
    Task<std::shared_ptr<Manager>> makeManager(std::shared_ptr<Models>) override
    {
        co_await run(QStringLiteral("makeManager"), manager, {});
        co_return std::make_shared<FakeManager>(shared_from_this());
    }

private:
    class FakeManager final : public Manager {
    public:
        explicit FakeManager(std::shared_ptr<FakeRecognizer> recognizer) : m_recognizer(std::move(recognizer)) {}
        Task<QString> transcribe(std::vector<float> samples, std::optional<QString> hint) override
        {
            const QString event = QStringLiteral("transcribe %1 hint %2").arg(samples.size()).arg(hint.value_or("-"));
            co_await m_recognizer->run(event, m_recognizer->transcription, {});
            co_return m_recognizer->text;
        }
        Task<> cleanUp() override
        {
            m_recognizer->note(QStringLiteral("cleanUp"));
            co_return;
        }

    private:
        std::shared_ptr<FakeRecognizer> m_recognizer;
    };

    void note(const QString& event)
    {
        const std::lock_guard lock(m_lock);
        m_events.push_back(event);
    }

    Task<> run(QString event, Step step, ProgressHandler progress)
    {
        note(event);
        if (progress) {
            {
                const std::lock_guard lock(m_lock);
                m_progress = progress;
            }
            for (const auto& [fraction, phase] : step.reports)
                progress(fraction, phase);
        }
        if (step.delay > 0s)
            co_await sleep(m_clock, step.delay);
        if (step.error)
            throw FailureForTest(*step.error);
    }

    ManualClock& m_clock;
    mutable std::mutex m_lock;
    QStringList m_events;
    ProgressHandler m_progress;
};

class ParakeetEngineTest : public ::testing::Test {
protected:
    std::unique_ptr<ParakeetEngine> makeEngine(std::optional<QString> language = std::nullopt)
    {
        return std::make_unique<ParakeetEngine>(std::move(language), recorder.callback(), recognizer);
    }
    std::vector<SpeechModelLoadState> states() const { return recorder.states(); }
    SpeechModelLoadState lastState() const { return recorder.last(); }
    // Lets the engine's worker run until `count` waits are pending on the clock.
    void waitForWakeUps(std::size_t count)
    {
        ASSERT_TRUE(runEventLoopUntil([&] { return clock.pendingWakeUps() == count; }, 10s));
    }
    void waitFor(const std::function<bool()>& condition) { ASSERT_TRUE(runEventLoopUntil(condition, 10s)); }
    std::unique_ptr<ParakeetEngine> readyEngine(std::optional<QString> language = std::nullopt)
    {
        auto engine = makeEngine(std::move(language));
        await(engine->prepare());
        EXPECT_TRUE(engine->isReady());
        return engine;
    }

    ManualClock clock;
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>(clock);
    const std::vector<float> samples = std::vector<float>(16000, 0.1f);
    test::LoadStateRecorder recorder;
};

using State = SpeechModelLoadState;

TEST_F(ParakeetEngineTest, PreparesThroughDownloadLoadAndManagerOnce)
{
    auto engine = makeEngine();
    EXPECT_EQ(engine->loadState(), State::idle());
    await(engine->prepare());
    EXPECT_EQ(states(), (std::vector<State>{State::downloading(0), State::loading(), State::ready()}));
    EXPECT_TRUE(engine->isReady());
    EXPECT_EQ(recognizer->events(), (QStringList{"download", "load /models/parakeet", "makeManager"}));
    await(engine->prepare());
    EXPECT_EQ(recognizer->events().size(), 3);
    EXPECT_EQ(states().size(), 3u);
}

TEST_F(ParakeetEngineTest, DownloadFractionsAreDoubledAndClamped)
{
    recognizer->download = {1s, {}, {{0.25, Phase::downloadingFiles}, {0.6, Phase::downloadingFiles}}};
    auto engine = makeEngine();
    const Task<> preparing = engine->prepare();
    waitForWakeUps(1);
    waitFor([&] { return states().size() == 3; });
    EXPECT_EQ(states(), (std::vector<State>{State::downloading(0), State::downloading(0.5), State::downloading(1.0)}));
    clock.advance(1s);
    await(preparing);
    EXPECT_EQ(lastState(), State::ready());
}

TEST_F(ParakeetEngineTest, AfterTheFirstCompilingReportTheStateStaysLoadingWithoutProgress)
{
    recognizer->load = {1s, {}, {{0.3, Phase::listing}, {0.5, Phase::compilingModel}, {0.7, Phase::downloadingFiles},
                                 {0.9, Phase::compilingModel}}};
    auto engine = makeEngine();
    const Task<> preparing = engine->prepare();
    waitForWakeUps(1);
    waitFor([&] { return states().size() >= 3; });
    // Reports that come later through the same handler change nothing either.
    recognizer->progress()(0.2, Phase::downloadingFiles);
    EXPECT_FALSE(runEventLoopUntil([&] { return states().size() > 3; }, 100ms));
    EXPECT_EQ(states(), (std::vector<State>{State::downloading(0), State::downloading(0.6), State::loading()}));
    clock.advance(1s);
    await(preparing);
    EXPECT_EQ(states(), (std::vector<State>{State::downloading(0), State::downloading(0.6), State::loading(),
                                            State::loading(), State::ready()}));
}

TEST_F(ParakeetEngineTest, ProgressAfterTheLoadIsIgnored)
{
    auto engine = readyEngine();
    const auto before = states();
    recognizer->progress()(0.4, Phase::downloadingFiles);
    recognizer->progress()(0.4, Phase::compilingModel);
    EXPECT_FALSE(runEventLoopUntil([&] { return states().size() > before.size(); }, 100ms));
    EXPECT_EQ(engine->loadState(), State::ready());
}

TEST_F(ParakeetEngineTest, ALoadFailureIsReportedAndThrown)
{
    for (FakeRecognizer::Step* step : {&recognizer->download, &recognizer->load, &recognizer->manager}) {
        *step = {0s, QStringLiteral("disk full"), {}};
        auto engine = makeEngine();
        EXPECT_EQ(awaitError<TranscriptionError>(engine->prepare()), "Transcription failed: disk full");
        EXPECT_EQ(engine->loadState(), State::failed(QStringLiteral("disk full")));
        EXPECT_EQ(lastState(), State::failed(QStringLiteral("disk full")));
        EXPECT_EQ(awaitError<TranscriptionError>(engine->transcribe(samples, std::nullopt)),
                  "Speech model is not loaded yet.");
        *step = {};
    }
}

TEST_F(ParakeetEngineTest, LanguageHints)
{
    const struct {
        std::optional<QString> declared;
        std::optional<QString> hint;
    } cases[] = {
        {QStringLiteral("pl-PL"), QStringLiteral("pl")}, {QStringLiteral("ja"), std::nullopt},
        {std::nullopt, std::nullopt},                    {QStringLiteral("EN_us"), QStringLiteral("en")},
        {QStringLiteral("-uk"), QStringLiteral("uk")},   {QStringLiteral("--"), std::nullopt},
        {QStringLiteral(""), std::nullopt},              {QStringLiteral("el"), QStringLiteral("el")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParakeetEngine::languageHint(c.declared), c.hint) << c.declared.value_or("(none)").toStdString();
    EXPECT_EQ(ParakeetEngine::hintLanguages().size(), 28);

    // The hint reaches the recognizer; the prompt does not matter.
    for (const auto& [declared, sent] : {std::pair{std::optional<QString>(QStringLiteral("pl-PL")), "pl"},
                                        std::pair{std::optional<QString>(QStringLiteral("ja")), "-"},
                                        std::pair{std::optional<QString>(), "-"}}) {
        auto engine = readyEngine(declared);
        EXPECT_EQ(await(engine->transcribe(samples, QStringLiteral("Kestrune"))), "hello world");
        EXPECT_EQ(recognizer->events().last(), QStringLiteral("transcribe 16000 hint ") + sent);
    }
}

TEST_F(ParakeetEngineTest, ZeroSamplesGiveNoTextWithoutTheRecognizer)
{
    auto engine = makeEngine();
    EXPECT_EQ(await(engine->transcribe({}, std::nullopt)), "");
    await(engine->prepare());
    EXPECT_EQ(await(engine->transcribe({}, std::nullopt)), "");
    await(engine->shutdown());
    EXPECT_EQ(await(engine->transcribe({}, std::nullopt)), "");
    EXPECT_FALSE(recognizer->events().join(u' ').contains(u"transcribe"));
}

TEST_F(ParakeetEngineTest, TranscriptionFailuresAreThrownWithoutChangingTheState)
{
    auto engine = readyEngine();
    recognizer->transcription.error = QStringLiteral("decoder state unavailable");
    EXPECT_EQ(awaitError<TranscriptionError>(engine->transcribe(samples, std::nullopt)),
              "Transcription failed: decoder state unavailable");
    EXPECT_EQ(engine->loadState(), State::ready());
    recognizer->transcription.error.reset();
    EXPECT_EQ(await(engine->transcribe(samples, std::nullopt)), "hello world");
}

TEST_F(ParakeetEngineTest, ShutdownWaitsForTheLastRunningTranscription)
{
    auto engine = readyEngine();
    recognizer->transcription.delay = 1s;
    const Task<QString> first = engine->transcribe(samples, std::nullopt);
    waitForWakeUps(1);
    recognizer->transcription.delay = 2s;
    const Task<QString> second = engine->transcribe(samples, std::nullopt);
    waitForWakeUps(2);

    await(engine->shutdown());
    EXPECT_EQ(engine->loadState(), State::ready());
    // A new transcription is refused although the recognizer is still in use.
    EXPECT_EQ(awaitError<TranscriptionError>(engine->transcribe(samples, std::nullopt)),
              "Speech model is not loaded yet.");

    clock.advance(1s);
    EXPECT_EQ(await(first), "hello world");
    EXPECT_EQ(engine->loadState(), State::ready());
    EXPECT_FALSE(recognizer->events().contains(QStringLiteral("cleanUp")));

    clock.advance(1s);
    EXPECT_EQ(await(second), "hello world");
    waitFor([&] { return engine->loadState() == State::idle(); });
    EXPECT_EQ(recognizer->events().count(QStringLiteral("cleanUp")), 1);
}

TEST_F(ParakeetEngineTest, ShutdownIsFinal)
{
    auto engine = readyEngine();
    await(engine->shutdown());
    EXPECT_EQ(lastState(), State::idle());
    EXPECT_EQ(recognizer->events().last(), QStringLiteral("cleanUp"));
    EXPECT_EQ(awaitError<TranscriptionError>(engine->transcribe(samples, std::nullopt)),
              "Speech model is not loaded yet.");
    EXPECT_THROW(await(engine->prepare()), CancellationError);
    // Shutting down an engine that never loaded still reports idle.
    auto idle = makeEngine();
    await(idle->shutdown());
    EXPECT_EQ(lastState(), State::idle());
}

TEST_F(ParakeetEngineTest, ShutdownDuringTheDownloadEndsTheLoadWithoutATrace)
{
    recognizer->download.delay = 1s;
    auto engine = makeEngine();
    const Task<> preparing = engine->prepare();
    waitForWakeUps(1);
    await(engine->shutdown());
    EXPECT_EQ(engine->loadState(), State::idle());
    clock.advance(1s);
    EXPECT_THROW(await(preparing), CancellationError);
    EXPECT_EQ(engine->loadState(), State::idle());
    EXPECT_EQ(recognizer->events(), (QStringList{"download", "load /models/parakeet"}));
}

TEST_F(ParakeetEngineTest, ShutdownWhileTheManagerIsMadeCleansTheNewManagerUp)
{
    recognizer->manager.delay = 1s;
    auto engine = makeEngine();
    const Task<> preparing = engine->prepare();
    waitForWakeUps(1);
    await(engine->shutdown());
    clock.advance(1s);
    EXPECT_THROW(await(preparing), CancellationError);
    EXPECT_EQ(recognizer->events().last(), QStringLiteral("cleanUp"));
    EXPECT_EQ(engine->loadState(), State::idle());
    EXPECT_EQ(awaitError<TranscriptionError>(engine->transcribe(samples, std::nullopt)),
              "Speech model is not loaded yet.");
}

TEST_F(ParakeetEngineTest, CancellingTheLoadReturnsToIdle)
{
    recognizer->load.delay = 1s;
    auto engine = makeEngine();
    Task<> preparing = engine->prepare();
    waitForWakeUps(1);
    preparing.cancel();
    EXPECT_THROW(await(preparing), CancellationError);
    EXPECT_EQ(engine->loadState(), State::idle());
    // A later load starts over and succeeds.
    recognizer->load.delay = 0s;
    await(engine->prepare());
    EXPECT_TRUE(engine->isReady());
}

} // namespace
} // namespace kestrune
