#include "CoordinatorFixture.h"

#include "core/async/SerialExecutor.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace kestrune::test {
namespace {

using Kind = DictationPhase::Kind;

class DictationCoordinatorTest : public CoordinatorFixture {
public:
    DictationCoordinatorTest() { providers->script.text = QStringLiteral("hello kestrune"); }

    const TranscriptRecord& onlyRecord() const
    {
        EXPECT_EQ(history->records().size(), 1u);
        return history->records().front();
    }
};

// A fresh coordinator for one row of a table.
class Scenario final : public DictationCoordinatorTest {
    void TestBody() override { }
};

TEST_F(DictationCoordinatorTest, DictationRunsFromKeyPressToInsertedTextAndHistory)
{
    providers->script.transcribeDelay = 0.5s;
    createAndStart();
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::ready());
    EXPECT_EQ(coordinator->modelStatusMessage(), QStringLiteral("Ready"));
    EXPECT_TRUE(coordinator->isReadyForDictation());
    permissions->granted = false;
    EXPECT_FALSE(coordinator->isReadyForDictation());
    permissions->granted = true;

    press();
    EXPECT_EQ(phase(), DictationPhase::recording());
    EXPECT_EQ(coordinator->activeEngineWork(), 1);
    advance(1.2s);
    release();
    EXPECT_EQ(phase(), DictationPhase::transcribing());
    EXPECT_EQ(pendingFiles(), 1) << "the recording is staged while it is transcribed";
    advance(0.5s);

    EXPECT_EQ(phases,
              (std::vector<QString>{"0.000 recording", "1.200 transcribing", "1.700 cleaning",
                                    "1.700 idle"}));
    const TranscriptRecord& record = onlyRecord();
    EXPECT_EQ(record.outcome, DictationOutcome::inserted);
    EXPECT_EQ(record.rawText, QStringLiteral("hello Kestrune"));
    EXPECT_EQ(record.text, QStringLiteral("hello Kestrune."));
    EXPECT_DOUBLE_EQ(record.durationSeconds, 1.2);
    EXPECT_EQ(record.targetApp, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(coordinator->lastTranscript(), QStringLiteral("hello Kestrune."));
    EXPECT_EQ(providers->engines[0]->lastPrompt, settings->dictionaryValue.asrPrompt(800));
    EXPECT_EQ(pendingFiles(), 0);
    EXPECT_EQ(coordinator->activeEngineWork(), 0);

    const std::vector<QString> expected{"recorder.start",
                                        "sound Tink",
                                        "recorder.stop",
                                        "engine1.transcribe 19200",
                                        "cleaner.clean hello Kestrune",
                                        "inserter.insert hello Kestrune.",
                                        "sound Pop"};
    const int first = journal.indexOf(QStringLiteral("recorder.start"));
    ASSERT_GE(first, 0);
    EXPECT_EQ(std::vector<QString>(journal.events.begin() + first, journal.events.end()), expected);
    EXPECT_TRUE(logged(QStringLiteral("[pipeline] transcribed 1.20s audio in 0.50s, 14 chars")))
        << logTexts().size();
    EXPECT_TRUE(journal.violations.empty());
}

TEST_F(DictationCoordinatorTest, DurationComesFromTheSamplesWithTheMinimumAtExactly4800)
{
    createAndStart();
    recorder->sampleCount = 4799;
    dictate(2s);
    EXPECT_EQ(phase(), DictationPhase::idle());
    EXPECT_EQ(coordinator->activeEngineWork(), 0);
    ASSERT_EQ(history->records().size(), 1u);
    const TranscriptRecord shortRecord = history->records().front();
    EXPECT_EQ(shortRecord.outcome, DictationOutcome::tooShort);
    EXPECT_DOUBLE_EQ(shortRecord.durationSeconds, 4799 / 16000.0);
    EXPECT_TRUE(shortRecord.text.isEmpty());
    EXPECT_TRUE(shortRecord.rawText.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("[pipeline] discarded 0.30s — below minimum")));
    EXPECT_FALSE(journal.contains(QStringLiteral("engine1.transcribe 4799")));
    EXPECT_FALSE(journal.contains(QStringLiteral("sound Pop")));

    recorder->sampleCount = 4800;
    dictate(1s);
    EXPECT_TRUE(journal.contains(QStringLiteral("engine1.transcribe 4800")));
    EXPECT_EQ(history->records().front().outcome, DictationOutcome::inserted);
}

TEST_F(DictationCoordinatorTest, PressWhileTranscribingIsIgnoredAndItsReleaseToo)
{
    providers->script.transcribeDelay = 3s;
    createAndStart();
    dictate(1s);
    ASSERT_EQ(phase(), DictationPhase::transcribing());
    press();
    EXPECT_EQ(phase(), DictationPhase::transcribing());
    advance(0.5s);
    release();
    EXPECT_EQ(recorder->starts, 1);
    advance(3s);
    EXPECT_EQ(phase(), DictationPhase::idle());
    EXPECT_EQ(history->records().size(), 1u);
    // The machine forgot the refused press: the next press starts a dictation again.
    press();
    EXPECT_EQ(phase(), DictationPhase::recording());
}

TEST_F(DictationCoordinatorTest, PressWhileTheModelDownloadsShowsModelLoadingUntilASecondAfterReady)
{
    providers->script.reports = {SpeechModelLoadState::downloading(0.25),
                                 SpeechModelLoadState::loading()};
    providers->script.prepareStep = 2s;
    create();
    const Task<void> startUp = coordinator->start(false);
    settle();
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::downloading(0.25));
    EXPECT_EQ(coordinator->modelStatusMessage(),
              QStringLiteral("Downloading the speech model (%1). This happens once.")
                  .arg(settings->modelValue.approximateSize()));

    press();
    EXPECT_EQ(phase(), DictationPhase::modelLoading());
    release();
    EXPECT_EQ(recorder->starts, 0);
    advance(2s);
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::loading());
    advance(2s);
    EXPECT_TRUE(startUp.isDone());
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::ready());
    advance(0.99s);
    EXPECT_EQ(phase(), DictationPhase::modelLoading());
    advance(0.02s);
    EXPECT_EQ(phase(), DictationPhase::idle());
    EXPECT_TRUE(history->records().empty());
}

TEST_F(DictationCoordinatorTest, FailuresToStartFlashTheirMessageForFourSecondsAndRecordNothing)
{
    struct Case {
        const char* name;
        std::function<void(Scenario&)> arrange;
        QString message;
        // Only the recorder's own failure comes from asking it; the others never touch it.
        bool recorderAsked;
    };
    const std::vector<Case> cases{
        {"microphone denied",
         [](Scenario& t) { t.microphone->current = MicrophoneAuthorization::denied; },
         QStringLiteral("Kestrune needs microphone access"), false},
        {"microphone undetermined",
         [](Scenario& t) { t.microphone->current = MicrophoneAuthorization::notDetermined; },
         QStringLiteral("Kestrune needs microphone access"), false},
        {"recorder fails",
         [](Scenario& t) {
             t.recorder->startError = QStringLiteral("No microphone is connected.");
         },
         QStringLiteral("No microphone is connected."), true},
        {"model failed",
         [](Scenario& t) {
             t.providers->script.prepareError = QStringLiteral("model file is damaged");
         },
         QStringLiteral("Speech model failed to load: Transcription failed: model file is damaged"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario t;
        c.arrange(t);
        t.createAndStart();
        t.press();
        EXPECT_EQ(t.phase(), DictationPhase::error(c.message));
        EXPECT_FALSE(t.coordinator->isReadyForDictation());
        t.release();
        EXPECT_EQ(t.journal.contains(QStringLiteral("recorder.start")), c.recorderAsked);
        EXPECT_EQ(t.recorder->starts, 0);
        t.advance(3.99s);
        EXPECT_EQ(t.phase().kind(), Kind::error);
        t.advance(0.02s);
        EXPECT_EQ(t.phase(), DictationPhase::idle());
        EXPECT_TRUE(t.history->records().empty());
        EXPECT_EQ(t.coordinator->activeEngineWork(), 0);
    }
}

TEST_F(DictationCoordinatorTest, EmptyTranscriptIsSilenceWithoutInsertionOrSound)
{
    providers->script.text = QString();
    createAndStart();
    dictate();
    EXPECT_EQ(phase(), DictationPhase::idle());
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::silence);
    EXPECT_TRUE(onlyRecord().text.isEmpty());
    EXPECT_FALSE(coordinator->lastTranscript());
    EXPECT_FALSE(journal.contains(QStringLiteral("inserter.insert ")));
    EXPECT_FALSE(journal.contains(QStringLiteral("sound Pop")));
    EXPECT_TRUE(logged(QStringLiteral("[pipeline] empty transcript — nothing inserted")));
    EXPECT_EQ(pendingFiles(), 0);
}

TEST_F(DictationCoordinatorTest, CleanupFailureInsertsTheCorrectedTranscriptAndShowsInsertedRaw)
{
    cleaner.error = QStringLiteral("The cleanup service timed out.");
    createAndStart();
    dictate();
    EXPECT_EQ(phase(), DictationPhase::insertedRaw());
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::insertedWithoutCleanup);
    EXPECT_EQ(onlyRecord().text, QStringLiteral("hello Kestrune"));
    EXPECT_EQ(onlyRecord().rawText, QStringLiteral("hello Kestrune"));
    EXPECT_TRUE(journal.contains(QStringLiteral("inserter.insert hello Kestrune")));
    EXPECT_TRUE(logged(QStringLiteral(
        "[cleanup] cleanup failed, using raw transcript: The cleanup service timed out.")));
    advance(1.99s);
    EXPECT_EQ(phase(), DictationPhase::insertedRaw());
    advance(0.02s);
    EXPECT_EQ(phase(), DictationPhase::idle());
}

TEST_F(DictationCoordinatorTest, NoFocusedElementKeepsTheTextOnTheClipboardForFiveSeconds)
{
    inserter->outcome = replay::ScriptedInserter::Outcome::noFocusedElement;
    settings->keepOnClipboardValue = true;
    createAndStart();
    dictate();
    EXPECT_EQ(phase(), DictationPhase::savedToClipboard());
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::inserted);
    EXPECT_TRUE(journal.contains(QStringLiteral("inserter.insert hello Kestrune. (kept)")));
    advance(4.99s);
    EXPECT_EQ(phase(), DictationPhase::savedToClipboard());
    advance(0.02s);
    EXPECT_EQ(phase(), DictationPhase::idle());
}

TEST_F(DictationCoordinatorTest, TranscriptionFailureIsRecordedLoggedAndFlashed)
{
    providers->script.transcribeError = QStringLiteral("the service is unreachable");
    createAndStart();
    dictate();
    const QString description = QStringLiteral("Transcription failed: the service is unreachable");
    EXPECT_EQ(phase(), DictationPhase::error(description));
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::transcriptionFailed);
    EXPECT_TRUE(logged(QStringLiteral("[pipeline] transcription failed: ") + description));
    EXPECT_EQ(pendingFiles(), 1) << "kept for the next launch to transcribe";
    advance(4s);
    EXPECT_EQ(phase(), DictationPhase::idle());
}

TEST_F(DictationCoordinatorTest, ACollaboratorThatThrowsEndsTheDictationWithAnErrorAndLosesNothing)
{
    // The inserter fails after the record was saved: the recording may go.
    createAndStart();
    inserter->outcome = replay::ScriptedInserter::Outcome::throws;
    dictate();
    EXPECT_EQ(phase(), DictationPhase::error(QStringLiteral("Insertion failed (scripted)")));
    EXPECT_TRUE(logged(QStringLiteral("[pipeline] dictation failed: Insertion failed (scripted)")));
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::inserted);
    EXPECT_EQ(pendingFiles(), 0);
    EXPECT_EQ(coordinator->activeEngineWork(), 0);
    advance(3.9s);
    EXPECT_NE(phase(), DictationPhase::idle());
    advance(0.1s);
    EXPECT_EQ(phase(), DictationPhase::idle());
    inserter->outcome = replay::ScriptedInserter::Outcome::inserted;
    dictate();
    EXPECT_EQ(history->records().size(), 2u) << "the next press works";

    // Making the cleaner fails before anything was recorded: the recording stays for recovery.
    Scenario t;
    t.cleanerFactoryError = QStringLiteral("no cleanup service");
    t.createAndStart();
    t.dictate();
    EXPECT_EQ(t.phase(), DictationPhase::error(QStringLiteral("no cleanup service")));
    EXPECT_TRUE(t.history->records().empty());
    EXPECT_EQ(t.pendingFiles(), 1);
    t.advance(4s);
    EXPECT_EQ(t.phase(), DictationPhase::idle());
}

TEST_F(DictationCoordinatorTest, AFailedHistoryWriteKeepsTheRecordingForTheNextLaunch)
{
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    QFile(blocked).open(QIODevice::WriteOnly);
    history = std::make_shared<TranscriptHistory>(100, blocked);
    createAndStart();
    dictate();
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::inserted) << "in memory";
    EXPECT_EQ(pendingFiles(), 1);
    const std::vector<log::Entry> entries = logs.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const log::Entry& entry) {
        return entry.text.startsWith(QStringLiteral("could not save the history"));
    }));

    coordinator.reset();
    history = std::make_shared<TranscriptHistory>(100, dir.filePath(QStringLiteral("data")));
    createAndStart();
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::recovered);
    EXPECT_EQ(pendingFiles(), 0);
}

TEST_F(DictationCoordinatorTest, TextGoesToTheApplicationInFrontAtTheEndWithALogLineWhenItChanged)
{
    createAndStart();
    press();
    frontmost->current = RunningApplication{QStringLiteral("org.example.Terminal")};
    advance(1s);
    release();
    EXPECT_EQ(onlyRecord().targetApp, QStringLiteral("org.example.Editor"));
    const log::Entry line{std::nullopt, log::Level::info,
                          QStringLiteral("[Kestrune] frontmost app changed during dictation; "
                                         "inserting into current app")};
    const auto entries = logs.entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), line), 1);

    // Unchanged: no line. Unknown at the start: nothing to compare, and no target in the record.
    dictate();
    frontmost->current.reset();
    dictate();
    EXPECT_EQ(history->records().front().targetApp, std::nullopt);
    const auto after = logs.entries();
    EXPECT_EQ(std::count(after.begin(), after.end(), line), 1);
}

TEST_F(DictationCoordinatorTest, StopDuringARecordingCancelsItAndRecordsNothing)
{
    createAndStart();
    press();
    advance(1s);
    coordinator->stop();
    EXPECT_EQ(phase(), DictationPhase::idle());
    EXPECT_EQ(coordinator->activeEngineWork(), 0);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(hotkeys->running);
    EXPECT_TRUE(journal.contains(QStringLiteral("recorder.cancel")));
    release();
    advance(5s);
    EXPECT_TRUE(history->records().empty());
    EXPECT_EQ(pendingFiles(), 0);
}

TEST_F(DictationCoordinatorTest, MeterKeepsTheLast120LevelsAndStopsWithTheRecording)
{
    recorder->levelAt = [](double seconds) { return float(seconds / 100.0); };
    createAndStart();
    press();
    EXPECT_EQ(coordinator->levelHistory().size(), 1) << "the first level is taken at once";
    advance(10s);
    // One tick every 33 ms: the oldest of the 120 kept levels is about four seconds old.
    EXPECT_EQ(coordinator->levelHistory().size(), 120);
    EXPECT_NEAR(coordinator->levelHistory().back(), 0.09999f, 1e-5);
    EXPECT_NEAR(coordinator->levelHistory().front(), 0.06072f, 1e-5);
    EXPECT_NEAR(coordinator->level(), 0.09999f, 1e-5);
    EXPECT_NEAR(coordinator->elapsed(), 9.999, 1e-9);
    const QList<float> kept = coordinator->levelHistory();
    release();
    EXPECT_EQ(coordinator->level(), 0.0f);
    EXPECT_EQ(coordinator->levelHistory(), kept);
    advance(1s);
    EXPECT_EQ(coordinator->levelHistory(), kept);

    press();
    EXPECT_EQ(coordinator->levelHistory().size(), 1) << "a new recording starts a new history";
    EXPECT_EQ(coordinator->elapsed(), 0.0);
}

TEST_F(DictationCoordinatorTest, PropertiesNotifyOnlyOnRealChanges)
{
    createAndStart();
    int historyChanges = 0, levelChanges = 0, phaseChanges = 0;
    QObject::connect(coordinator.get(), &DictationCoordinator::levelHistoryChanged,
                     [&] { ++historyChanges; });
    QObject::connect(coordinator.get(), &DictationCoordinator::levelChanged,
                     [&] { ++levelChanges; });
    QObject::connect(coordinator.get(), &DictationCoordinator::phaseChanged,
                     [&] { ++phaseChanges; });
    press();
    advance(6s);
    // A steady level: the history grows to 120 entries and then stays the same.
    EXPECT_EQ(coordinator->levelHistory().size(), 120);
    EXPECT_EQ(historyChanges, 120);
    EXPECT_EQ(levelChanges, 1);
    EXPECT_EQ(phaseChanges, 1);
    coordinator->stop();
    coordinator->stop();
    EXPECT_EQ(phaseChanges, 2);
}

TEST_F(DictationCoordinatorTest, LivePreviewShowsTheNewestTextWhileRecordingOnDevice)
{
    settings->livePreviewEnabledValue = true;
    std::deque<QString> previews{QStringLiteral("hello"), QString(), QStringLiteral("hello there")};
    providers->script.textFor = [&previews](const std::vector<float>&) {
        QString next = previews.empty() ? QStringLiteral("final") : previews.front();
        if (!previews.empty())
            previews.pop_front();
        return next;
    };
    createAndStart();
    press();
    advance(1.4s);
    EXPECT_EQ(coordinator->livePreviewText(), QString());
    advance(0.2s);
    EXPECT_EQ(coordinator->livePreviewText(), QStringLiteral("hello"));
    EXPECT_TRUE(journal.contains(QStringLiteral("engine1.transcribe 24000")));
    advance(1.5s);
    EXPECT_EQ(coordinator->livePreviewText(), QStringLiteral("hello"))
        << "an empty preview keeps the last";
    advance(1.5s);
    EXPECT_EQ(coordinator->livePreviewText(), QStringLiteral("hello there"));
    release();
    EXPECT_EQ(coordinator->livePreviewText(), QString());
    EXPECT_EQ(onlyRecord().rawText, QStringLiteral("final"));
}

TEST_F(DictationCoordinatorTest, NoLivePreviewWhenOffForNetworkSourcesOrForShortRecordings)
{
    struct Case {
        bool enabled;
        TranscriptionSource source;
        Seconds hold;
    };
    for (const Case& c :
         {Case{false, TranscriptionSource::onDevice, 4s},
          Case{true, TranscriptionSource::remote, 4s}, Case{true, TranscriptionSource::cloud, 4s},
          Case{true, TranscriptionSource::onDevice, 1.4s}}) {
        Scenario t;
        t.settings->livePreviewEnabledValue = c.enabled;
        t.settings->transcriptionSourceValue = c.source;
        t.createAndStart();
        t.dictate(c.hold);
        // The only transcription is the dictation's own.
        EXPECT_EQ(
            std::count_if(t.journal.events.begin(), t.journal.events.end(),
                          [](const QString& e) { return e.startsWith("engine1.transcribe"); }),
            1);
    }
}

TEST_F(DictationCoordinatorTest, PreviewStillRunningWhenTheRecordingEndsIsDropped)
{
    settings->livePreviewEnabledValue = true;
    providers->script.transcribeDelay = 1s;
    createAndStart();
    press();
    advance(2s);
    release();
    EXPECT_EQ(coordinator->livePreviewText(), QString());
    advance(3s);
    EXPECT_EQ(coordinator->livePreviewText(), QString());
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::inserted);
    EXPECT_TRUE(journal.violations.empty());
}

TEST_F(DictationCoordinatorTest, AReloadWaitsForAPreviewThatOutlivedItsRecording)
{
    settings->livePreviewEnabledValue = true;
    providers->script.results = {replay::ScriptedTranscript(QStringLiteral("hello"), 5s)};
    createAndStart();
    press();
    advance(1.7s);
    release();
    // The preview started at 1.5 s and runs until 6.5 s; the dictation is done at once.
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::inserted);
    const Task<void> reload = coordinator->reloadModel();
    advance(4s);
    EXPECT_FALSE(providers->engines[0]->shutDown);
    EXPECT_FALSE(reload.isDone());
    advance(1s);
    EXPECT_TRUE(providers->engines[0]->shutDown);
    EXPECT_TRUE(reload.isDone());
    EXPECT_TRUE(journal.violations.empty()) << journal.violations.front().toStdString();
}

TEST_F(DictationCoordinatorTest, SoundsFollowTheSetting)
{
    settings->playFeedbackSoundsValue = false;
    createAndStart();
    dictate();
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::inserted);
    EXPECT_FALSE(journal.contains(QStringLiteral("sound Tink")));
    EXPECT_FALSE(journal.contains(QStringLiteral("sound Pop")));
}

TEST_F(DictationCoordinatorTest, HandsFreeDictationStopsOnTheNextPress)
{
    createAndStart();
    press();
    advance(0.1s);
    release();
    EXPECT_EQ(phase(), DictationPhase::recording());
    advance(2s);
    press();
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::inserted);
    EXPECT_DOUBLE_EQ(onlyRecord().durationSeconds, 2.1);
    release();
    EXPECT_EQ(recorder->starts, 1);
}

// Start-up

TEST_F(DictationCoordinatorTest, StartUpAsksForTheMicrophoneOnlyWhenUndeterminedAndAskedTo)
{
    struct Case {
        MicrophoneAuthorization status;
        bool ask;
        bool asked;
    };
    for (const Case& c : {Case{MicrophoneAuthorization::notDetermined, true, true},
                          Case{MicrophoneAuthorization::notDetermined, false, false},
                          Case{MicrophoneAuthorization::denied, true, false},
                          Case{MicrophoneAuthorization::authorized, true, false}}) {
        Scenario t;
        t.microphone->current = c.status;
        t.create();
        const Task<void> startUp = t.coordinator->start(c.ask);
        t.settle();
        EXPECT_TRUE(startUp.isDone());
        EXPECT_EQ(t.journal.contains(QStringLiteral("microphone.request")), c.asked);
        if (c.asked) {
            EXPECT_LT(t.journal.indexOf(QStringLiteral("microphone.request")),
                      t.journal.indexOf(QStringLiteral("hotkeys.start")));
        }
        EXPECT_LT(t.journal.indexOf(QStringLiteral("hotkeys.start")),
                  t.journal.indexOf(QStringLiteral("engine1.made")));
    }
}

TEST_F(DictationCoordinatorTest, HotkeyMonitorFailureStaysShownAndStartUpGoesOn)
{
    hotkeyStartError = QStringLiteral("Could not listen for the hotkey.");
    createAndStart();
    EXPECT_EQ(phase(), DictationPhase::error(*hotkeyStartError));
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::ready());
    advance(60s);
    EXPECT_EQ(phase(), DictationPhase::error(*hotkeyStartError));
}

TEST_F(DictationCoordinatorTest, SettingsChangedAppliesBindingAndModeWithoutResettingTheMachine)
{
    createAndStart();
    press();
    advance(0.1s);
    release(); // latched, hands-free
    settings->bindingValue = HotkeyBinding::f13Key();
    settings->hotkeyModeValue = HotkeyMode::toggleOnly;
    coordinator->settingsChanged();
    EXPECT_EQ(hotkeys->binding(), HotkeyBinding::f13Key());
    EXPECT_TRUE(journal.contains(QStringLiteral("hotkeys.binding F13")));
    advance(1s);
    press();
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::inserted);
    EXPECT_EQ(providers->engines.size(), 1u) << "the engine is not touched";
}

TEST_F(DictationCoordinatorTest, AModeThatNeverLatchesEndsAHandsFreeRecording)
{
    const struct {
        HotkeyMode mode;
        Seconds hold; // 0.1 s latches hands-free; a longer press is still held down
        bool ends;
    } cases[] = {
        {HotkeyMode::holdOnly, 0.1s, true},
        {HotkeyMode::toggleOnly, 0.1s, false},
        {HotkeyMode::toggleOnly, 1s, true},
        {HotkeyMode::holdOnly, 1s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.mode.rawValue().toStdString() << " after " << c.hold.count() << " s");
        Scenario t;
        t.createAndStart();
        t.press();
        t.advance(c.hold);
        if (c.hold < 0.25s)
            t.release();
        t.advance(1s);
        t.settings->hotkeyModeValue = c.mode;
        t.coordinator->settingsChanged();
        t.settle();
        if (!c.ends) {
            EXPECT_EQ(t.phase(), DictationPhase::recording());
            continue;
        }
        // Ended as a stop would have: the dictation runs to its record, and the key works again.
        ASSERT_EQ(t.history->records().size(), 1u);
        EXPECT_EQ(t.history->records().front().outcome, DictationOutcome::inserted);
        EXPECT_EQ(t.phase(), DictationPhase::idle());
        t.release();
        t.advance(3s);
        t.press();
        EXPECT_EQ(t.phase(), DictationPhase::recording());
    }
}

TEST_F(DictationCoordinatorTest, InjectedEngineFactoryGetsTheModelAndTheFirstLanguage)
{
    settings->spokenLanguagesValue = {QStringLiteral("pl"), QStringLiteral("en")};
    createAndStart(true);
    EXPECT_TRUE(journal.contains(QStringLiteral("makeEngine openai_whisper-small.en pl")));
    settings->spokenLanguagesValue.clear();
    runUntilDone(coordinator->reloadModel());
    EXPECT_TRUE(journal.contains(QStringLiteral("makeEngine openai_whisper-small.en none")));
}

// Engine lifecycle

TEST_F(DictationCoordinatorTest, TwoQuickReloadsInstallOnlyTheSecondEngineAndBothWaitForIt)
{
    createAndStart();
    providers->script.reports = {SpeechModelLoadState::loading()};
    providers->script.prepareStep = 1s;
    const Task<void> first = coordinator->reloadModel();
    settle();
    ASSERT_EQ(providers->engines.size(), 2u) << "the first reload prepares its engine";
    const Task<void> second = coordinator->reloadModel();
    settle();
    // The superseded engine's report is dropped; the newest one's is shown.
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::loading());
    advance(0.99s);
    EXPECT_FALSE(first.isDone());
    EXPECT_FALSE(second.isDone());
    advance(0.02s);
    EXPECT_TRUE(first.isDone());
    EXPECT_TRUE(second.isDone());
    ASSERT_EQ(providers->engines.size(), 3u);
    EXPECT_TRUE(journal.contains(QStringLiteral("engine1.shut down")));
    EXPECT_TRUE(journal.contains(QStringLiteral("engine2.shut down")))
        << "installed, then removed and shut down once its preparation returned, although its "
           "reload was superseded";
    EXPECT_EQ(coordinator->engine(), providers->engines[2]);
    EXPECT_FALSE(providers->engines[2]->shutDown);
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::ready());
    EXPECT_LT(journal.indexOf(QStringLiteral("engine2.shut down")),
              journal.indexOf(QStringLiteral("engine3.made")));
}

TEST_F(DictationCoordinatorTest, AReloadWhoseCallerGivesUpStillInstallsItsEngine)
{
    createAndStart();
    providers->script.reports = {SpeechModelLoadState::loading()};
    providers->script.prepareStep = 1s;
    providers->script.shutdownDelay = 0.5s;
    const Task<void> reload = coordinator->reloadModel();
    reload.cancel();
    advance(2s);
    EXPECT_TRUE(reload.isDone());
    EXPECT_TRUE(journal.contains(QStringLiteral("engine1.shut down")));
    ASSERT_EQ(providers->engines.size(), 2u);
    EXPECT_EQ(coordinator->engine(), providers->engines[1]);
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::ready());
}

TEST_F(DictationCoordinatorTest, ReloadDuringATranscriptionWaitsForTheDictationToFinish)
{
    providers->script.transcribeDelay = 3s;
    createAndStart();
    dictate();
    ASSERT_EQ(phase(), DictationPhase::transcribing());
    const Task<void> reload = coordinator->reloadModel();
    settle();
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::idle());
    press();
    EXPECT_EQ(phase(), DictationPhase::transcribing()) << "busy wins over modelLoading";
    release();
    advance(2.9s);
    EXPECT_FALSE(providers->engines[0]->shutDown);
    EXPECT_FALSE(reload.isDone());
    advance(0.2s);
    EXPECT_TRUE(reload.isDone());
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::inserted);
    EXPECT_LT(journal.indexOf(QStringLiteral("inserter.insert hello Kestrune.")),
              journal.indexOf(QStringLiteral("engine1.shutdown")));
    EXPECT_LT(journal.indexOf(QStringLiteral("engine1.shutdown")),
              journal.indexOf(QStringLiteral("engine2.made")));
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::ready());
    EXPECT_TRUE(journal.violations.empty());
}

TEST_F(DictationCoordinatorTest, ReportsOfAReadyOrReplacedEngineAreDropped)
{
    createAndStart();
    providers->engines[0]->report(SpeechModelLoadState::loading(0.5));
    settle();
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::ready());

    providers->script.reports = {SpeechModelLoadState::downloading(0.1)};
    providers->script.prepareStep = 5s;
    const Task<void> reload = coordinator->reloadModel();
    settle();
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::downloading(0.1));
    providers->engines[0]->report(SpeechModelLoadState::failed(QStringLiteral("old")));
    settle();
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::downloading(0.1));
    advance(5s);
    EXPECT_TRUE(reload.isDone());
}

TEST_F(DictationCoordinatorTest, FailedPreparationWhileWaitingFlashesTheModelFailure)
{
    providers->script.reports = {SpeechModelLoadState::loading()};
    providers->script.prepareStep = 2s;
    providers->script.prepareError = QStringLiteral("out of memory");
    create();
    std::ignore = coordinator->start(false);
    settle();
    EXPECT_EQ(coordinator->modelStatusMessage(),
              QStringLiteral("Preparing the speech model. This takes a moment the first time — "
                             "leave Kestrune running."));
    press();
    EXPECT_EQ(phase(), DictationPhase::modelLoading());
    advance(2s);
    const QString message = QStringLiteral("Transcription failed: out of memory");
    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::failed(message));
    EXPECT_EQ(phase(),
              DictationPhase::error(QStringLiteral("Speech model failed to load: ") + message));
    EXPECT_EQ(coordinator->engine(), providers->engines[0]) << "a failed engine stays installed";
}

TEST_F(DictationCoordinatorTest, CloudCredentialsAreRefreshedBeforeACloudEngineIsBuilt)
{
    struct Case {
        const char* name;
        TranscriptionSource source;
        QString token;
        QString status;
        std::optional<QString> accountError;
        std::optional<QString> credentialsError;
        std::vector<QString> events;
        QString log;
    };
    const std::vector<Case> cases{
        {"on device",
         TranscriptionSource::onDevice,
         "token",
         "active",
         {},
         {},
         {"credentials.clear"},
         {}},
        {"signed out", TranscriptionSource::cloud, "", "active", {}, {}, {"credentials.clear"}, {}},
        {"active",
         TranscriptionSource::cloud,
         "token",
         "active",
         {},
         {},
         {"cloud.refreshAccount", "cloud.refreshCredentials", "credentials.publish"},
         "[model] Kestrune Cloud credentials loaded into memory"},
        {"past due",
         TranscriptionSource::cloud,
         "token",
         "past_due",
         {},
         {},
         {"cloud.refreshAccount", "cloud.refreshCredentials", "credentials.publish"},
         "[model] Kestrune Cloud credentials loaded into memory"},
        {"canceled",
         TranscriptionSource::cloud,
         "token",
         "canceled",
         {},
         {},
         {"cloud.refreshAccount", "credentials.clear"},
         "[model] Kestrune Cloud subscription is canceled"},
        {"account fails",
         TranscriptionSource::cloud,
         "token",
         "active",
         "offline",
         {},
         {"cloud.refreshAccount", "credentials.clear"},
         "[model] Kestrune Cloud unavailable: offline"},
        {"keys fail",
         TranscriptionSource::cloud,
         "token",
         "trialing",
         {},
         "forbidden",
         {"cloud.refreshAccount", "cloud.refreshCredentials", "credentials.clear"},
         "[model] Kestrune Cloud unavailable: forbidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario t;
        t.settings->transcriptionSourceValue = c.source;
        t.cloud->token = c.token;
        t.cloud->status = c.status;
        t.cloud->accountError = c.accountError;
        t.cloud->credentialsError = c.credentialsError;
        t.createAndStart();
        std::vector<QString> events = c.events;
        events.push_back(QStringLiteral("engine1.made"));
        const int first = t.journal.indexOf(events.front());
        ASSERT_GE(first, 0);
        EXPECT_EQ(std::vector<QString>(t.journal.events.begin() + first,
                                       t.journal.events.begin() + first + int(events.size())),
                  events);
        if (!c.log.isEmpty()) {
            EXPECT_TRUE(t.logged(c.log));
        }
        EXPECT_EQ(t.providers->publishedToken.has_value(),
                  t.journal.contains(QStringLiteral("credentials.publish")));
        EXPECT_EQ(t.coordinator->modelState(), SpeechModelLoadState::ready());
    }
}

// Voice filter

TEST_F(DictationCoordinatorTest, VoiceFilterFiltersDictationsAndFallsBackWhenItFails)
{
    settings->voiceFilterEnabledValue = true;
    settings->voiceEmbeddingValue = std::vector<float>(192, 0.1f);
    createAndStart();
    EXPECT_EQ(coordinator->voiceFilterState(), SpeechModelLoadState::ready());
    dictate(1s);
    EXPECT_TRUE(journal.contains(QStringLiteral("filter.filtered 16000 192 0.6")));
    EXPECT_TRUE(journal.contains(QStringLiteral("engine1.transcribe 8000")));
    EXPECT_DOUBLE_EQ(onlyRecord().durationSeconds, 1.0) << "the duration is the unfiltered one";

    Scenario failing;
    failing.settings->voiceFilterEnabledValue = true;
    failing.settings->voiceEmbeddingValue = std::vector<float>(192, 0.1f);
    failing.filter.filterError = QStringLiteral("diarizer crashed");
    failing.createAndStart();
    failing.dictate(1s);
    EXPECT_TRUE(failing.journal.contains(QStringLiteral("engine1.transcribe 16000")));
    EXPECT_TRUE(failing.logged(QStringLiteral(
        "[pipeline] voice filter failed, using unfiltered audio: diarizer crashed")));
    EXPECT_EQ(failing.history->records().front().outcome, DictationOutcome::inserted);
}

TEST_F(DictationCoordinatorTest, VoiceFilterIsSkippedWithoutAnEnrolmentOrWhenNotReady)
{
    settings->voiceFilterEnabledValue = true;
    createAndStart();
    dictate(1s);
    EXPECT_FALSE(journal.contains(QStringLiteral("filter.filtered 16000 0 0.6")));
    EXPECT_TRUE(journal.contains(QStringLiteral("engine1.transcribe 16000")));

    Scenario broken;
    broken.settings->voiceFilterEnabledValue = true;
    broken.settings->voiceEmbeddingValue = std::vector<float>(192, 0.1f);
    broken.filter.prepareError = QStringLiteral("no diarizer model");
    broken.createAndStart();
    EXPECT_TRUE(
        broken.logged(QStringLiteral("[model] voice filter failed to load: no diarizer model")));
    EXPECT_EQ(broken.coordinator->voiceFilterState(),
              SpeechModelLoadState::failed(QStringLiteral("no diarizer model")));
    broken.dictate(1s);
    EXPECT_TRUE(broken.journal.contains(QStringLiteral("engine1.transcribe 16000")));

    Scenario without;
    without.settings->voiceFilterEnabledValue = true;
    without.settings->voiceEmbeddingValue = std::vector<float>(192, 0.1f);
    without.adjustCollaborators = [](DictationCoordinator::Collaborators& c) { c.makeVoiceFilter = {}; };
    without.createAndStart();
    EXPECT_EQ(without.coordinator->voiceFilterState(),
              SpeechModelLoadState::failed(QStringLiteral("The voice filter is not available in this build.")));
    without.dictate(1s);
    EXPECT_TRUE(without.journal.contains(QStringLiteral("engine1.transcribe 16000")));
}

// Like the real filter, this one keeps its state on its own thread and reports it from there.
class ThreadedVoiceFilter final : public VoiceFilter {
public:
    explicit ThreadedVoiceFilter(LoadStateCallback onState) : m_onState(std::move(onState)) { }

    Task<> prepare() override
    {
        return m_worker.run([this] {
            setState(SpeechModelLoadState::loading());
            setState(SpeechModelLoadState::ready());
        });
    }
    Task<> shutdown() override
    {
        return m_worker.run([this] { setState(SpeechModelLoadState::idle()); });
    }
    Task<std::vector<float>> filtered(std::vector<float> samples, std::vector<float>,
                                      float) override
    {
        return m_worker.run([this, samples = std::move(samples)] {
            ++filterings;
            return std::vector<float>(samples.begin(),
                                      samples.begin() + std::ptrdiff_t(samples.size() / 4));
        });
    }

    std::atomic<int> filterings = 0;

private:
    void setState(const SpeechModelLoadState& state)
    {
        m_state = state;
        m_onState(m_state);
    }

    LoadStateCallback m_onState;
    SpeechModelLoadState m_state = SpeechModelLoadState::idle(); // the worker's own
    SerialExecutor m_worker{"voice filter"};
};

TEST_F(DictationCoordinatorTest, AVoiceFilterOnItsOwnThreadIsUsedOnceItReportedReady)
{
    std::shared_ptr<ThreadedVoiceFilter> threaded;
    makeOtherVoiceFilter = [&threaded](LoadStateCallback onState) {
        threaded = std::make_shared<ThreadedVoiceFilter>(std::move(onState));
        return threaded;
    };
    settings->voiceFilterEnabledValue = true;
    settings->voiceEmbeddingValue = std::vector<float>(192, 0.1f);
    create();
    const Task<void> startUp = coordinator->start(false);
    ASSERT_TRUE(runEventLoopUntil([&] { return startUp.isDone(); }, 10s));
    // The filter's reports were queued to the main thread before its preparation ended; a start-up
    // that found the preparation already over did not wait for them to be handled.
    runPendingJobs();
    EXPECT_EQ(coordinator->voiceFilterState(), SpeechModelLoadState::ready());
    press();
    advance(1s);
    release();
    ASSERT_TRUE(runEventLoopUntil([&] { return !history->records().empty(); }, 10s));
    EXPECT_EQ(threaded->filterings, 1);
    EXPECT_TRUE(journal.contains(QStringLiteral("engine1.transcribe 4000")));
}

TEST_F(DictationCoordinatorTest, SwitchingTheVoiceFilterOffShutsItDownAndResetsItsState)
{
    settings->voiceFilterEnabledValue = true;
    createAndStart();
    runUntilDone(coordinator->reloadVoiceFilterIfNeeded());
    EXPECT_EQ(filters.size(), 1u) << "an existing filter is kept";
    settings->voiceFilterEnabledValue = false;
    runUntilDone(coordinator->reloadVoiceFilterIfNeeded());
    EXPECT_TRUE(journal.contains(QStringLiteral("filter.shutdown")));
    settle();
    EXPECT_EQ(coordinator->voiceFilterState(), SpeechModelLoadState::idle());
    // A report of the dropped filter that arrives late does not bring its state back.
    filters[0]->report(SpeechModelLoadState::ready());
    settle();
    EXPECT_EQ(coordinator->voiceFilterState(), SpeechModelLoadState::idle());
}

// Recovery of interrupted recordings

class RecoveryTest : public DictationCoordinatorTest {
public:
    QString writePending(const QByteArray& bytes, qint64 modifiedSecs)
    {
        const QString path =
            QDir(pending.directory())
                .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                          + QStringLiteral(".f32"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush();
        file.setFileTime(QDateTime::fromSecsSinceEpoch(modifiedSecs),
                         QFileDevice::FileModificationTime);
        return path;
    }
    QString writeSamples(std::size_t count, qint64 modifiedSecs)
    {
        const std::vector<float> samples(count, 0.0f);
        return writePending(QByteArray(reinterpret_cast<const char*>(samples.data()),
                                       qsizetype(count * sizeof(float))),
                            modifiedSecs);
    }
};

TEST_F(RecoveryTest, LeftOverRecordingsAreTranscribedOldestFirstIntoTheHistory)
{
    settings->voiceFilterEnabledValue = true;
    settings->voiceEmbeddingValue = std::vector<float>(192, 0.1f);
    writeSamples(4800, 1'700'000'400);
    writePending(QByteArray(3, '\0'), 1'700'000'100);
    writeSamples(4799, 1'700'000'200);
    writePending({}, 1'700'000'300);
    writeSamples(8000, 1'700'000'000);
    providers->script.results = {QStringLiteral("older words"), QStringLiteral("newer words")};

    createAndStart();
    EXPECT_EQ(pendingFiles(), 0);
    ASSERT_EQ(history->records().size(), 2u);
    const TranscriptRecord newer = history->records()[0];
    const TranscriptRecord older = history->records()[1];
    EXPECT_EQ(older.rawText, QStringLiteral("older words"));
    EXPECT_EQ(older.text, QStringLiteral("older words."));
    EXPECT_DOUBLE_EQ(older.durationSeconds, 0.5);
    EXPECT_EQ(newer.rawText, QStringLiteral("newer words"));
    EXPECT_DOUBLE_EQ(newer.durationSeconds, 0.3);
    for (const TranscriptRecord& record : {older, newer}) {
        EXPECT_EQ(record.outcome, DictationOutcome::recovered);
        EXPECT_FALSE(record.targetApp);
    }
    EXPECT_TRUE(logged(QStringLiteral("[pipeline] recovering 5 interrupted recording(s)")));
    EXPECT_TRUE(
        logged(QStringLiteral("[pipeline] recovered 12 chars from an interrupted recording")));
    // Unfiltered, uncorrected, not inserted, no phase change, no sound.
    EXPECT_FALSE(journal.contains(QStringLiteral("filter.filtered 8000 192 0.6")));
    EXPECT_FALSE(journal.contains(QStringLiteral("inserter.insert older words.")));
    EXPECT_TRUE(phases.empty());
    EXPECT_FALSE(coordinator->lastTranscript());
    EXPECT_EQ(coordinator->activeEngineWork(), 0);
    const std::vector<QString> transcriptions{"engine1.transcribe 8000", "engine1.transcribe 4800"};
    std::vector<QString> seen;
    std::copy_if(journal.events.begin(), journal.events.end(), std::back_inserter(seen),
                 [](const QString& e) { return e.startsWith("engine1.transcribe"); });
    EXPECT_EQ(seen, transcriptions);
}

TEST_F(RecoveryTest, FailedTranscriptionKeepsTheFileAndEmptyOnesAreDropped)
{
    const QString failing = writeSamples(16000, 1'700'000'000);
    const QString silent = writeSamples(16000, 1'700'000'100);
    providers->script.results = {std::nullopt, QString()};
    createAndStart();
    EXPECT_TRUE(QFile::exists(failing));
    EXPECT_FALSE(QFile::exists(silent));
    EXPECT_TRUE(history->records().empty());
    EXPECT_TRUE(logged(QStringLiteral("[pipeline] recovery transcription failed; keeping audio: "
                                      "Transcription failed: scripted failure")));
    EXPECT_EQ(coordinator->activeEngineWork(), 0);

    // The next launch recovers it.
    coordinator.reset();
    createAndStart();
    EXPECT_FALSE(QFile::exists(failing));
    EXPECT_EQ(history->records().size(), 1u);
}

TEST_F(RecoveryTest, OnlyTheRecordingsLeftAtLaunchAreRecovered)
{
    // The voice filter takes a minute to prepare; meanwhile the user dictates, and that
    // dictation's recording is staged while it is slowly transcribed.
    writeSamples(8000, 1'700'000'000);
    settings->voiceFilterEnabledValue = true;
    filter.prepareDelay = 60s;
    providers->script.results = {replay::ScriptedTranscript(QStringLiteral("new words"), 90s),
                                 QStringLiteral("left over")};
    create();
    const Task<void> startUp = coordinator->start(false);
    advance(1s);
    dictate();
    EXPECT_EQ(pendingFiles(), 2);
    advance(60s);
    EXPECT_TRUE(startUp.isDone());
    advance(60s);
    std::vector<QString> outcomes;
    for (const TranscriptRecord& record : history->records())
        outcomes.push_back(record.outcome.rawValue() + QStringLiteral(" ") + record.text);
    EXPECT_EQ(outcomes, (std::vector<QString>{"inserted new words.", "recovered left over."}));
    EXPECT_EQ(std::count_if(
                  journal.events.begin(), journal.events.end(),
                  [](const QString& e) { return e == QStringLiteral("engine1.transcribe 16000"); }),
              1);
    EXPECT_EQ(pendingFiles(), 0);
}

TEST_F(RecoveryTest, ARecordingThatCannotBeReadNowIsKeptForLater)
{
    // A file that opens but fails to read (a read error of the disk), whoever reads it.
    const QString unreadable = QDir(pending.directory()).filePath(QStringLiteral("0BAD.f32"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), unreadable));
    writeSamples(8000, 1'700'000'000);
    createAndStart();
    EXPECT_TRUE(QFileInfo::exists(unreadable));
    EXPECT_TRUE(
        logged(QStringLiteral("[pipeline] could not read an interrupted recording; keeping it: ")
               + unreadable));
    ASSERT_EQ(history->records().size(), 1u);
    EXPECT_EQ(history->records().front().outcome, DictationOutcome::recovered);
}

TEST_F(RecoveryTest, AFailedDictationIsTranscribedAtTheNextLaunch)
{
    providers->script.transcribeError = QStringLiteral("offline");
    createAndStart();
    dictate();
    EXPECT_EQ(onlyRecord().outcome, DictationOutcome::transcriptionFailed);
    EXPECT_EQ(pendingFiles(), 1);

    coordinator.reset();
    providers->script.transcribeError.reset();
    createAndStart();
    ASSERT_EQ(history->records().size(), 2u);
    EXPECT_EQ(history->records()[0].outcome, DictationOutcome::recovered);
    EXPECT_EQ(history->records()[0].rawText, QStringLiteral("hello kestrune"));
    EXPECT_EQ(history->records()[1].outcome, DictationOutcome::transcriptionFailed)
        << "stays as it was";
    EXPECT_EQ(pendingFiles(), 0);
}

TEST_F(RecoveryTest, RecoveryWaitsForAReadyModelAndHoldsOffDictationsAndReloads)
{
    writeSamples(16000, 1'700'000'000);
    providers->script.prepareError = QStringLiteral("no model");
    createAndStart();
    EXPECT_EQ(pendingFiles(), 1) << "a model that is not ready postpones recovery";

    providers->script.prepareError.reset();
    providers->script.transcribeDelay = 2s;
    coordinator.reset();
    create();
    const Task<void> startUp = coordinator->start(false);
    settle();
    EXPECT_FALSE(startUp.isDone());
    // start-up is still recovering: a press is refused and a reload waits.
    EXPECT_EQ(coordinator->activeEngineWork(), 1);
    press();
    EXPECT_EQ(recorder->starts, 0);
    release();
    const Task<void> reload = coordinator->reloadModel();
    advance(1.9s);
    EXPECT_FALSE(providers->engines[1]->shutDown);
    advance(0.2s);
    EXPECT_TRUE(startUp.isDone());
    EXPECT_TRUE(reload.isDone());
    EXPECT_TRUE(providers->engines[1]->shutDown);
    EXPECT_EQ(pendingFiles(), 0);
    EXPECT_EQ(history->records().size(), 1u);
    EXPECT_TRUE(journal.violations.empty());
}

} // namespace
} // namespace kestrune::test
