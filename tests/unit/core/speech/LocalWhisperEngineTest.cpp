#include "core/async/Cancellation.h"
#include "core/async/Clock.h"
#include "core/async/Sleep.h"
#include "core/contracts/TranscriptionError.h"
#include "core/log/Log.h"
#include "core/speech/LocalWhisperEngine.h"
#include "support/NetworkTesting.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::awaitError;
using State = SpeechModelLoadState;
using Options = WhisperDecodingOptions;

class FailureForTest final : public Error {
public:
    explicit FailureForTest(const QString& description) : Error(description) {}
};

// Words that start with "#" are special tokens (50300); every other word is one ordinary token.
class FakeTokenizer final : public WhisperTokenizer {
public:
    std::vector<int> encode(const QString& text) const override
    {
        std::vector<int> tokens;
        for (const QString& word : text.split(u' ', Qt::SkipEmptyParts))
            tokens.push_back(word.startsWith(u'#') ? 50300 : int(qHash(word) % 50000));
        return tokens;
    }
    int firstSpecialToken() const override { return 50257; }
};

// A recognizer package whose download and load note themselves, may send progress reports, then
// wait their delay on the test's clock and return or fail. Its recognizer records every decode's
// options and answers with `answer`. It runs on the engine's worker; the test reads what it noted
// from the main thread.
class FakePackage final : public WhisperRecognizerPackage, public std::enable_shared_from_this<FakePackage> {
public:
    struct Step {
        Seconds delay{0};
        std::optional<QString> error;
        std::vector<double> reports; // sent when the step starts
    };
    using Answer = std::function<std::vector<WhisperTranscriptionResult>(const Options&)>;

    explicit FakePackage(ManualClock& clock) : m_clock(clock) {}

    Step download_, load;
    bool withTokenizer = true;
    std::optional<QString> decodeError;
    // By default: " hello  world" in English.
    Answer answer = [](const Options&) {
        return std::vector<WhisperTranscriptionResult>{{QStringLiteral(" hello  world"), QStringLiteral("en")}};
    };

    QStringList events() const
    {
        const std::lock_guard lock(m_lock);
        return m_events;
    }
    std::vector<Options> decodes() const
    {
        const std::lock_guard lock(m_lock);
        return m_decodes;
    }
    std::vector<Configuration> configurations() const
    {
        const std::lock_guard lock(m_lock);
        return m_configurations;
    }
    ProgressHandler progress() const
    {
        const std::lock_guard lock(m_lock);
        return m_progress;
    }

    Task<QString> download(QString variant, ProgressHandler progress) override
    {
        {
            const std::lock_guard lock(m_lock);
            m_progress = progress;
        }
        co_await run(QStringLiteral("download ") + variant, download_, progress);
        co_return QStringLiteral("/models/") + variant;
    }
    Task<std::shared_ptr<WhisperRecognizer>> makeRecognizer(Configuration configuration) override
    {
        {
            const std::lock_guard lock(m_lock);
            m_configurations.push_back(configuration);
        }
        co_await run(QStringLiteral("load ") + configuration.folder, load, {});
        co_return std::make_shared<FakeRecognizer>(shared_from_this());
    }

private:
    class FakeRecognizer final : public WhisperRecognizer {
    public:
        explicit FakeRecognizer(std::shared_ptr<FakePackage> package) : m_package(std::move(package)) {}
        const WhisperTokenizer* tokenizer() const override { return m_package->withTokenizer ? &m_tokenizer : nullptr; }
        int maxTokenContext() const override { return 224; }
        Task<std::vector<WhisperTranscriptionResult>> transcribe(std::vector<float> samples, Options options) override
        {
            m_package->note(QStringLiteral("transcribe %1").arg(samples.size()));
            {
                const std::lock_guard lock(m_package->m_lock);
                m_package->m_decodes.push_back(options);
            }
            if (m_package->decodeError)
                throw FailureForTest(*m_package->decodeError);
            co_return m_package->answer(options);
        }

    private:
        std::shared_ptr<FakePackage> m_package;
        FakeTokenizer m_tokenizer;
    };

    void note(const QString& event)
    {
        const std::lock_guard lock(m_lock);
        m_events.push_back(event);
    }

    Task<> run(QString event, Step step, ProgressHandler progress)
    {
        note(event);
        for (const double fraction : step.reports)
            progress(fraction);
        if (step.delay > 0s)
            co_await sleep(m_clock, step.delay);
        if (step.error)
            throw FailureForTest(*step.error);
    }

    ManualClock& m_clock;
    mutable std::mutex m_lock;
    QStringList m_events;
    std::vector<Options> m_decodes;
    std::vector<Configuration> m_configurations;
    ProgressHandler m_progress;
};

class LocalWhisperEngineTest : public ::testing::Test {
protected:
    std::unique_ptr<LocalWhisperEngine> makeEngine(OnDeviceModel model = OnDeviceModel::largeV3Turbo,
                                                   QStringList languages = {})
    {
        return std::make_unique<LocalWhisperEngine>(model, std::move(languages), [this](const State& state) {
            const std::lock_guard lock(m_lock);
            m_states.push_back(state);
        }, package);
    }
    std::unique_ptr<LocalWhisperEngine> readyEngine(OnDeviceModel model = OnDeviceModel::largeV3Turbo,
                                                    QStringList languages = {})
    {
        auto engine = makeEngine(model, std::move(languages));
        await(engine->prepare());
        EXPECT_TRUE(engine->isReady());
        return engine;
    }
    std::vector<State> states() const
    {
        const std::lock_guard lock(m_lock);
        return m_states;
    }
    void waitForWakeUps(std::size_t count)
    {
        ASSERT_TRUE(runEventLoopUntil([&] { return clock.pendingWakeUps() == count; }, 10s));
    }
    void waitFor(const std::function<bool()>& condition) { ASSERT_TRUE(runEventLoopUntil(condition, 10s)); }

    // One second of audio whose loudest sample is `peak`.
    static std::vector<float> audio(float peak, double seconds = 1.0)
    {
        std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), peak / 2);
        samples[100] = -peak;
        return samples;
    }

    ManualClock clock;
    std::shared_ptr<FakePackage> package = std::make_shared<FakePackage>(clock);

private:
    mutable std::mutex m_lock;
    std::vector<State> m_states;
};

TEST_F(LocalWhisperEngineTest, PreparesThroughDownloadAndLoadOnce)
{
    auto engine = makeEngine(OnDeviceModel::smallEN);
    EXPECT_EQ(engine->loadState(), State::idle());
    await(engine->prepare());
    EXPECT_EQ(states(), (std::vector<State>{State::downloading(0), State::loading(), State::ready()}));
    const QString variant = *OnDeviceModel(OnDeviceModel::smallEN).localWhisperModelID();
    EXPECT_EQ(package->events(), (QStringList{"download " + variant, "load /models/" + variant}));
    ASSERT_EQ(package->configurations().size(), 1u);
    WhisperRecognizerPackage::Configuration expected;
    expected.variant = variant;
    expected.folder = "/models/" + variant;
    expected.prewarm = true;
    expected.load = true;
    expected.download = false;
    expected.verbose = false;
    EXPECT_EQ(package->configurations().front(), expected);

    // Ready: a second prepare downloads nothing and reports nothing.
    await(engine->prepare());
    EXPECT_EQ(package->events().size(), 2);
    EXPECT_EQ(states().size(), 3u);
}

TEST_F(LocalWhisperEngineTest, DownloadProgressIsClampedAndEndsWithTheDownload)
{
    package->download_ = {1s, {}, {0.25, 1.7, std::nan("")}};
    auto engine = makeEngine();
    const Task<> preparing = engine->prepare();
    waitForWakeUps(1);
    waitFor([&] { return states().size() == 4; });
    EXPECT_EQ(states(), (std::vector<State>{State::downloading(0), State::downloading(0.25), State::downloading(1),
                                            State::downloading(0)}));
    clock.advance(1s);
    await(preparing);
    // A report that arrives after the download phase is dropped.
    package->progress()(0.5);
    EXPECT_FALSE(runEventLoopUntil([&] { return states().size() > 6; }, 100ms));
    EXPECT_EQ(engine->loadState(), State::ready());
}

TEST_F(LocalWhisperEngineTest, ShutdownDuringTheDownloadCancelsTheLoad)
{
    package->download_ = {5s, {}, {}};
    auto engine = makeEngine();
    const Task<> preparing = engine->prepare();
    waitForWakeUps(1);
    await(engine->shutdown());
    EXPECT_EQ(engine->loadState(), State::idle());
    EXPECT_EQ(states().back(), State::idle());
    const std::size_t reported = states().size();

    // The download itself was cancelled: the load ends without the clock reaching its end.
    package->progress()(0.7);
    EXPECT_THROW(await(preparing), CancellationError);
    EXPECT_EQ(clock.pendingWakeUps(), 0u);
    // Neither the late report nor the cancelled load changed the state again.
    EXPECT_EQ(states().size(), reported);
    EXPECT_EQ(engine->loadState(), State::idle());
    EXPECT_EQ(package->events().size(), 1); // nothing was loaded
}

TEST_F(LocalWhisperEngineTest, ANewerPrepareSupersedesARunningOne)
{
    package->download_ = {5s, {}, {}};
    auto engine = makeEngine();
    const Task<> first = engine->prepare();
    waitForWakeUps(1);
    package->download_ = {};
    const Task<> second = engine->prepare();
    await(second);
    EXPECT_TRUE(engine->isReady());
    const auto afterSecond = states();

    clock.advance(5s);
    EXPECT_THROW(await(first), CancellationError);
    EXPECT_EQ(states(), afterSecond);
    EXPECT_TRUE(engine->isReady());
}

TEST_F(LocalWhisperEngineTest, LoadFailuresAreReportedAndThrown)
{
    for (FakePackage::Step* step : {&package->download_, &package->load}) {
        *step = {0s, QStringLiteral("disk full"), {}};
        auto engine = makeEngine();
        EXPECT_EQ(awaitError<TranscriptionError>(engine->prepare()), "Transcription failed: disk full");
        EXPECT_EQ(engine->loadState(), State::failed(QStringLiteral("disk full")));
        EXPECT_EQ(awaitError<TranscriptionError>(engine->transcribe(audio(0.5f), std::nullopt)),
                  "Speech model is not loaded yet.");
        *step = {};
    }

    // The Parakeet model is no Whisper model: nothing is downloaded.
    auto parakeet = makeEngine(OnDeviceModel::parakeetTDT06BV3);
    const QString message = OnDeviceModel(OnDeviceModel::parakeetTDT06BV3).displayName() + " is not a Whisper model.";
    EXPECT_EQ(awaitError<TranscriptionError>(parakeet->prepare()), "Transcription failed: " + message);
    EXPECT_EQ(parakeet->loadState(), State::failed(message));
    EXPECT_EQ(package->events().size(), 3);
}

TEST_F(LocalWhisperEngineTest, DecodesWithTheFixedOptions)
{
    auto engine = readyEngine();
    EXPECT_EQ(await(engine->transcribe(audio(0.5f), QStringLiteral("Kestrune #special dictation"))), "hello world");
    ASSERT_EQ(package->decodes().size(), 1u);

    Options expected;
    expected.verbose = false;
    expected.task = Options::Task::transcribe;
    expected.language.reset();
    expected.detectLanguage = true;
    expected.temperature = 0.0;
    expected.temperatureIncrementOnFallback = 0.2;
    expected.temperatureFallbackCount = 5;
    expected.sampleLength = 224;
    expected.topK = 5;
    expected.usePrefillPrompt = true;
    expected.skipSpecialTokens = true;
    expected.withoutTimestamps = true;
    expected.wordTimestamps = false;
    expected.maxInitialTimestamp.reset();
    expected.maxWindowSeek.reset();
    expected.clipTimestamps = {};
    expected.windowClipTime = 1.0;
    // The prompt after one space, without its special token.
    const FakeTokenizer tokenizer;
    expected.promptTokens = std::vector<int>{tokenizer.encode("Kestrune")[0], tokenizer.encode("dictation")[0]};
    expected.prefixTokens.reset();
    expected.suppressBlank = false;
    expected.suppressTokens.reset();
    expected.compressionRatioThreshold = 2.4;
    expected.logProbThreshold = -1.0;
    expected.firstTokenLogProbThreshold = -1.5;
    expected.noSpeechThreshold = 0.9;
    expected.concurrentWorkerCount.reset();
    expected.chunkingStrategy = Options::ChunkingStrategy::none;
    EXPECT_TRUE(package->decodes().front() == expected);
}

TEST_F(LocalWhisperEngineTest, PromptTokens)
{
    auto engine = readyEngine();
    const struct {
        std::optional<QString> prompt;
        bool tokenizer;
        bool prompted;
    } cases[] = {
        {QStringLiteral("#only #special"), true, false},
        {QStringLiteral(""), true, false}, // an empty prompt is present but encodes to nothing here
        {std::nullopt, true, false},
        {QStringLiteral("Kestrune"), false, false},
        {QStringLiteral("Kestrune"), true, true},
    };
    for (const auto& c : cases) {
        package->withTokenizer = c.tokenizer;
        await(engine->transcribe(audio(0.5f), c.prompt));
        EXPECT_EQ(package->decodes().back().promptTokens.has_value(), c.prompted) << c.prompt.value_or("(none)").toStdString();
    }
}

TEST_F(LocalWhisperEngineTest, ChunkingAboveThirtySeconds)
{
    auto engine = readyEngine();
    await(engine->transcribe(audio(0.5f, 30.0), std::nullopt));
    await(engine->transcribe(audio(0.5f, 31.0), std::nullopt));
    ASSERT_EQ(package->decodes().size(), 2u);
    EXPECT_EQ(package->decodes()[0].chunkingStrategy, Options::ChunkingStrategy::none);
    EXPECT_EQ(package->decodes()[1].chunkingStrategy, Options::ChunkingStrategy::voiceActivity);
}

TEST_F(LocalWhisperEngineTest, ResultsAreJoinedAndNormalised)
{
    package->answer = [](const Options&) {
        return std::vector<WhisperTranscriptionResult>{{QStringLiteral(" first part [BLANK_AUDIO]"), "en"},
                                                       {QStringLiteral("second  part "), "en"}};
    };
    auto engine = readyEngine();
    EXPECT_EQ(await(engine->transcribe(audio(0.5f), std::nullopt)), "first part second part");

    package->decodeError = QStringLiteral("out of memory");
    EXPECT_EQ(awaitError<TranscriptionError>(engine->transcribe(audio(0.5f), std::nullopt)),
              "Transcription failed: out of memory");
}

TEST_F(LocalWhisperEngineTest, QuietEmptyRecordingsAreSilenceAndAudibleOnesAreRetriedRelaxed)
{
    // Empty text unless the gates are off; then " relaxed".
    package->answer = [](const Options& options) {
        const bool relaxed = !options.noSpeechThreshold;
        return std::vector<WhisperTranscriptionResult>{{relaxed ? QStringLiteral(" relaxed") : QString(), "en"}};
    };
    auto engine = readyEngine();
    log::ScopedCapture capture;
    EXPECT_EQ(await(engine->transcribe(audio(0.02f), std::nullopt)), "");
    EXPECT_EQ(package->decodes().size(), 1u);
    EXPECT_TRUE(capture.entries().empty());

    EXPECT_EQ(await(engine->transcribe(audio(0.03f), std::nullopt)), "relaxed");
    ASSERT_EQ(package->decodes().size(), 3u);
    const Options relaxed = package->decodes()[2];
    EXPECT_FALSE(relaxed.compressionRatioThreshold);
    EXPECT_FALSE(relaxed.logProbThreshold);
    EXPECT_FALSE(relaxed.noSpeechThreshold);
    EXPECT_EQ(relaxed.firstTokenLogProbThreshold, -1.5);
    EXPECT_EQ(capture.sink().texts(),
              std::vector<QString>{"empty transcript despite audible input — retrying with silence detection off"});
    EXPECT_EQ(capture.entries().front().category, log::Category::model);

    // A relaxed decode that is empty too gives the empty text.
    package->answer = [](const Options&) { return std::vector<WhisperTranscriptionResult>{}; };
    EXPECT_EQ(await(engine->transcribe(audio(0.5f), std::nullopt)), "");
    EXPECT_EQ(package->decodes().size(), 5u);
}

TEST_F(LocalWhisperEngineTest, AnUndeclaredLanguageIsDecodedAgainForcedToTheFirstDeclaredOne)
{
    // Detection finds `detected`; a forced decode answers in the forced language.
    QString detected;
    package->answer = [&](const Options& options) {
        const QString language = options.language.value_or(detected);
        return std::vector<WhisperTranscriptionResult>{{"text in " + language, language}};
    };
    const struct {
        QStringList declared;
        const char* detected;
        std::size_t decodes;
        const char* text;
    } cases[] = {
        {{"pl", "en-US"}, "de", 2, "text in pl"},
        {{"pl", "en-US"}, "en", 1, "text in en"},
        {{"PL_pl"}, "pl", 1, "text in pl"},
        {{}, "de", 1, "text in de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared.join(u',').toStdString() + " / " + c.detected);
        detected = QString::fromLatin1(c.detected);
        auto engine = readyEngine(OnDeviceModel::largeV3Turbo, c.declared);
        const std::size_t before = package->decodes().size();
        log::ScopedCapture capture;
        EXPECT_EQ(await(engine->transcribe(audio(0.5f), std::nullopt)), QString::fromLatin1(c.text));
        const auto decodes = package->decodes();
        ASSERT_EQ(decodes.size() - before, c.decodes);
        if (c.decodes == 2) {
            EXPECT_EQ(decodes.back().language, QStringLiteral("pl"));
            EXPECT_FALSE(decodes.back().detectLanguage);
            EXPECT_EQ(decodes.back().noSpeechThreshold, 0.9); // not relaxed
            EXPECT_EQ(capture.sink().texts(),
                      std::vector<QString>{"detected de, outside spoken-languages list — retrying forced to pl"});
        }
    }

    // An empty forced decode keeps the first text.
    detected = "de";
    package->answer = [&](const Options& options) {
        return std::vector<WhisperTranscriptionResult>{{options.language ? QString() : "guten tag", "de"}};
    };
    auto engine = readyEngine(OnDeviceModel::largeV3Turbo, {"pl"});
    EXPECT_EQ(await(engine->transcribe(audio(0.5f), std::nullopt)), "guten tag");
}

TEST_F(LocalWhisperEngineTest, EnglishOnlyModelsAlwaysDecodeEnglishWithoutDetection)
{
    auto engine = readyEngine(OnDeviceModel::baseEN, {"pl"});
    EXPECT_EQ(await(engine->transcribe(audio(0.5f), std::nullopt)), "hello world");
    // "en" is not declared: the forced re-decode is still English and undetected.
    const auto decodes = package->decodes();
    ASSERT_EQ(decodes.size(), 2u);
    for (const Options& options : decodes) {
        EXPECT_EQ(options.language, QStringLiteral("en"));
        EXPECT_FALSE(options.detectLanguage);
    }
}

} // namespace
} // namespace kestrune
