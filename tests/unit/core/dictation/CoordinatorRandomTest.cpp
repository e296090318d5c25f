#include "CoordinatorFixture.h"

#include <random>

namespace kestrune::test {
namespace {

// A long random run of key edges, reloads, failures and time, checking after every step the rules
// that keep dictations and engines apart.
class CoordinatorRandomTest : public CoordinatorFixture {
public:
    void checkInvariants(int step)
    {
        SCOPED_TRACE(testing::Message() << "step " << step << ", phase "
                                        << coordinator->phase().debugName().toStdString());
        const std::int64_t work = coordinator->activeEngineWork();
        ASSERT_GE(work, 0);
        ASSERT_LE(work, 1) << "two dictations at once";
        if (coordinator->phase() == DictationPhase::recording()) {
            ASSERT_EQ(work, 1);
            ASSERT_TRUE(recorder->isRecording());
        }
        if (work == 0) {
            // Nothing in flight: every ended recording has its record, and only recordings that
            // were never transcribed stay staged.
            ASSERT_EQ(recordsAdded, recordingsEnded);
            ASSERT_EQ(pendingFiles(), untranscribed);
            ASSERT_FALSE(coordinator->phase().isBusy());
        } else {
            ASSERT_LE(recordsAdded, recordingsEnded);
            if (const auto& engine = coordinator->engine()) {
                ASSERT_FALSE(static_cast<const ScriptedEngine&>(*engine).shutDown)
                    << "the engine of a running dictation was shut down";
            }
        }
        ASSERT_TRUE(journal.violations.empty()) << journal.violations.front().toStdString();
    }

    int recordsAdded = 0;
    int recordingsEnded = 0;
    int untranscribed = 0;
};

TEST_F(CoordinatorRandomTest, InvariantsHoldThroughARandomSession)
{
    std::mt19937 random(20261214);
    const auto chance = [&random](double p) { return std::bernoulli_distribution(p)(random); };
    const auto seconds = [&random](double low, double high) {
        return Seconds(std::uniform_real_distribution<double>(low, high)(random));
    };

    createAndStart();
    QObject::connect(history.get(), &TranscriptHistory::recordsChanged, [this] {
        ++recordsAdded;
        const DictationOutcome outcome = history->records().front().outcome;
        if (outcome == DictationOutcome::transcriptionFailed
            || outcome == DictationOutcome::modelNotReady)
            ++untranscribed;
    });
    const auto stops = [this] {
        return std::count(journal.events.begin(), journal.events.end(),
                          QStringLiteral("recorder.stop"));
    };
    std::vector<Task<void>> reloads;
    bool keyDown = false;
    int dictations = 0;

    for (int step = 0; step < 3000; ++step) {
        const int action = std::uniform_int_distribution<int>(0, 99)(random);
        if (action < 40) {
            const bool wasRecording = coordinator->phase() == DictationPhase::recording();
            const auto stopsBefore = stops();
            keyDown = !keyDown;
            keyDown ? press() : release();
            if (wasRecording && stops() > stopsBefore) {
                ++recordingsEnded;
                ++dictations;
            }
        } else if (action < 75) {
            advance(seconds(0.01, 2.5));
        } else if (action < 80) {
            reloads.push_back(coordinator->reloadModel());
            settle();
        } else if (action < 86) {
            providers->script.transcribeDelay = seconds(0.0, 2.0);
            providers->script.transcribeError =
                chance(0.2) ? std::optional<QString>(QStringLiteral("offline")) : std::nullopt;
            providers->script.text = chance(0.15) ? QString() : QStringLiteral("some words");
        } else if (action < 89) {
            providers->script.prepareStep = seconds(0.0, 1.5);
            providers->script.reports = {SpeechModelLoadState::downloading(0.5)};
            providers->script.prepareError =
                chance(0.15) ? std::optional<QString>(QStringLiteral("broken")) : std::nullopt;
        } else if (action < 92) {
            cleaner.error =
                chance(0.5) ? std::optional<QString>(QStringLiteral("cleanup down")) : std::nullopt;
            inserter->outcome = chance(0.3) ? replay::ScriptedInserter::Outcome::noFocusedElement
                                            : replay::ScriptedInserter::Outcome::inserted;
        } else if (action < 94) {
            microphone->current =
                chance(0.2) ? MicrophoneAuthorization::denied : MicrophoneAuthorization::authorized;
        } else if (action < 96) {
            recorder->sampleCount = chance(0.3) ? std::optional<std::size_t>(4799) : std::nullopt;
        } else if (action < 98) {
            // A mode that never enters the machine's state ends a running recording.
            const bool wasRecording = coordinator->phase() == DictationPhase::recording();
            const auto stopsBefore = stops();
            settings->hotkeyModeValue =
                HotkeyMode::allCases()[std::uniform_int_distribution<int>(0, 2)(random)];
            coordinator->settingsChanged();
            if (wasRecording && stops() > stopsBefore)
                ++recordingsEnded;
        } else {
            providers->engines.empty()
                ? void()
                : providers->engines.back()->report(SpeechModelLoadState::loading(0.3));
            settle();
        }
        checkInvariants(step);
        if (HasFatalFailure())
            return;
    }

    // Let go, end a hands-free recording, wait for everything, and make the model usable again.
    const bool wasRecording = coordinator->phase() == DictationPhase::recording();
    const auto stopsBefore = stops();
    if (keyDown)
        release();
    if (coordinator->phase() == DictationPhase::recording()) {
        press();
        release();
    }
    ASSERT_NE(coordinator->phase(), DictationPhase::recording());
    if (wasRecording && stops() > stopsBefore)
        ++recordingsEnded;
    providers->script = replay::EngineScript{};
    advance(60s);
    reloads.push_back(coordinator->reloadModel());
    advance(60s);
    for (const Task<void>& reload : reloads)
        EXPECT_TRUE(reload.isDone());
    checkInvariants(-1);
    EXPECT_EQ(coordinator->phase(), DictationPhase::idle());
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::ready());
    // The run exercised what it is meant to.
    EXPECT_GT(dictations, 100);
    EXPECT_GT(providers->engines.size(), 50u);
}

} // namespace
} // namespace kestrune::test
