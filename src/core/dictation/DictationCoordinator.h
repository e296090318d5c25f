#pragma once

#include "core/async/Clock.h"
#include "core/async/Executor.h"
#include "core/async/Task.h"
#include "core/contracts/AudioRecording.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/contracts/TextInserting.h"
#include "core/contracts/TranscriptRecord.h"
#include "core/dictation/DictationPhase.h"
#include "core/dictation/DictationPlatform.h"
#include "core/dictation/DictationProviders.h"
#include "core/dictation/DictationSettings.h"
#include "core/history/PendingAudioStore.h"
#include "core/history/TranscriptHistory.h"
#include "core/hotkey/HotkeyStateMachine.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// Runs every dictation from the shortcut's first edge to the inserted text and its history entry,
// and owns the speech engine and the voice filter, replacing them when the settings change.
//
// Lives on the main thread: every operation is called there and every asynchronous step resumes
// there. Two dictations never overlap and an engine is never replaced under a running dictation:
// a recording (or a recovery) holds `activeEngineWork` from its start until it is completely
// finished, a new recording refuses to start while it is non-zero, and a model reload waits for it
// to reach zero. Reloads are serialised and numbered, so only the newest one installs its engine.
//
// Background steps (the pipeline, scheduled resets, the meter, the preview, reloads) hold the
// coordinator weakly and stop at their next step when it is gone; a pipeline cut short that way
// leaves its staged recording for the next launch to recover.
class DictationCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrune::DictationPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(QList<float> levelHistory READ levelHistory NOTIFY levelHistoryChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QString livePreviewText READ livePreviewText NOTIFY livePreviewTextChanged)
    Q_PROPERTY(kestrune::SpeechModelLoadState modelState READ modelState NOTIFY modelStateChanged)
    Q_PROPERTY(kestrune::SpeechModelLoadState voiceFilterState READ voiceFilterState NOTIFY
                   voiceFilterStateChanged)
    Q_PROPERTY(std::optional<QString> lastTranscript READ lastTranscript NOTIFY
                   lastTranscriptChanged)

public:
    using Phase = DictationPhase;

    // The most recent levels kept for the waveform (about four seconds of meter ticks).
    static constexpr int levelHistoryLength = 120;

    struct Collaborators {
        std::shared_ptr<DictationSettings> settings;
        std::shared_ptr<TranscriptHistory> history;
        PendingAudioStore pendingAudio;
        std::shared_ptr<CloudAccount> cloud;
        std::shared_ptr<AudioRecording> recorder;
        std::shared_ptr<TextInserting> inserter;
        // Used instead of `providers` when `usesInjectedEngine` is true.
        EngineFactory makeEngine;
        CleanerFactory makeCleaner;
        bool usesInjectedEngine = false;
        std::shared_ptr<SpeechProviderFactory> providers;
        HotkeyMonitorFactory makeHotkeyMonitor;
        std::shared_ptr<MicrophonePermission> microphone;
        std::shared_ptr<PermissionProbe> permissions;
        std::shared_ptr<FrontmostApplicationSource> frontmost;
        std::shared_ptr<SoundPlayer> sounds;
        VoiceFilterFactory makeVoiceFilter;
        std::shared_ptr<Clock> clock;
    };

    // Creates the hotkey monitor for the settings' binding and the hotkey state machine; starts
    // nothing.
    explicit DictationCoordinator(Collaborators collaborators, QObject* parent = nullptr);
    ~DictationCoordinator() override;

    // Asks for the microphone when asked to and undetermined, starts the hotkey monitor, loads the
    // speech model and the voice filter, then transcribes recordings left by an interrupted run.
    Task<void> start(bool requestMicrophonePermission);
    // For quitting: stops the monitor, drops a running recording and returns to idle. A dictation
    // in its pipeline is not waited for.
    void stop();

    void handleHotkeyEdge(const HotkeyEdge& edge);

    // Replaces the speech engine with one built from the current settings; returns when the newest
    // reload has finished.
    Task<void> reloadModel();
    // Creates, or shuts down and drops, the voice filter as the settings say.
    Task<void> reloadVoiceFilterIfNeeded();
    // Applies the shortcut settings (binding and mode).
    void settingsChanged();

    bool isReadyForDictation() const;
    // The sentence shown for the current model state.
    QString modelStatusMessage() const;

    const Phase& phase() const { return m_phase; }
    float level() const { return m_level; }
    const QList<float>& levelHistory() const { return m_levelHistory; }
    double elapsed() const { return m_elapsed; }
    const QString& livePreviewText() const { return m_livePreviewText; }
    const SpeechModelLoadState& modelState() const { return m_modelState; }
    const SpeechModelLoadState& voiceFilterState() const { return m_voiceFilterState; }
    const std::optional<QString>& lastTranscript() const { return m_lastTranscript; }
    TranscriptHistory& history() const { return *m_c.history; }
    CloudAccount& cloud() const { return *m_c.cloud; }

    // Dictations and recoveries that started and have not finished with the engine.
    std::int64_t activeEngineWork() const { return m_activeEngineWork; }
    const std::shared_ptr<TranscriptionEngine>& engine() const { return m_engine; }

signals:
    void phaseChanged();
    void levelChanged();
    void levelHistoryChanged();
    void elapsedChanged();
    void livePreviewTextChanged();
    void modelStateChanged();
    void voiceFilterStateChanged();
    void lastTranscriptChanged();

private:
    using Self = QPointer<DictationCoordinator>;

    // Suspends until `activeEngineWork` falls to zero.
    struct EngineIdleAwaiter;
    struct EngineIdleWaiter {
        std::coroutine_handle<> handle;
        ExecutorRef executor;
    };

    void beginRecording();
    bool startRecording();
    void endRecording();
    static Task<void> runDictation(Self self, std::vector<float> samples, double duration);
    static Task<void> runPipeline(Self self, std::vector<float> samples, double duration);
    static Task<std::vector<float>> applyVoiceFilterIfNeeded(Self self, std::vector<float> samples);
    static Task<TextInsertionOutcome> insert(Self self, QString text);
    void addRecord(DictationOutcome outcome, double duration, QString text = {},
                   QString rawText = {});
    void flashError(const QString& message);
    void scheduleReset(Seconds delay);
    static Task<void> resetAfter(Self self, std::shared_ptr<Clock> clock, Seconds delay);
    void finishEngineWork();
    void beginEngineWork();

    void startMetering();
    void stopMetering();
    static Task<void> meter(Self self, std::shared_ptr<Clock> clock);
    void startLivePreview();
    void cancelLivePreview();
    static Task<void> preview(Self self, std::shared_ptr<Clock> clock);

    static Task<void> startUp(Self self, bool requestMicrophonePermission);
    static Task<void> reload(Self self, std::optional<Task<void>> previous, std::uint64_t generation);
    static Task<void> awaitReloads(Self self, Task<void> task, std::uint64_t generation);
    static Task<void> performModelReload(Self self, std::uint64_t generation);
    static Task<void> loadModel(Self self, std::uint64_t generation);
    static Task<void> refreshCloudCredentialsIfNeeded(Self self);
    static Task<void> reloadVoiceFilter(Self self);
    LoadStateCallback modelStateCallback(std::uint64_t generation);
    bool isCurrent(std::uint64_t generation) const;
    void applyModelState(const SpeechModelLoadState& state);

    static Task<void> recoverInterruptedAudio(Self self);

    void setPhase(Phase phase);
    void setLevel(float level);
    void setElapsed(double elapsed);
    void setLivePreviewText(const QString& text);
    void setModelState(const SpeechModelLoadState& state);
    void setVoiceFilterState(const SpeechModelLoadState& state);
    void setLastTranscript(const QString& text);

    Collaborators m_c;
    std::unique_ptr<HotkeyMonitoring> m_hotkeys;
    HotkeyStateMachine m_machine;

    Phase m_phase;
    float m_level = 0;
    QList<float> m_levelHistory;
    double m_elapsed = 0;
    QString m_livePreviewText;
    SpeechModelLoadState m_modelState = SpeechModelLoadState::idle();
    SpeechModelLoadState m_voiceFilterState = SpeechModelLoadState::idle();
    std::optional<QString> m_lastTranscript;

    std::shared_ptr<TranscriptionEngine> m_engine;
    std::shared_ptr<VoiceFilter> m_voiceFilter;
    // Tells the reports of a dropped voice filter from those of the current one.
    std::uint64_t m_voiceFilterGeneration = 0;
    std::int64_t m_activeEngineWork = 0;
    std::vector<EngineIdleWaiter> m_engineIdleWaiters;
    std::uint64_t m_modelLoadGeneration = 0;
    std::optional<Task<void>> m_modelReloadTask;

    std::optional<Task<void>> m_resetTask;
    std::optional<Task<void>> m_meterTask;
    std::optional<Task<void>> m_previewTask;
    std::optional<RunningApplication> m_targetApp;
};

} // namespace kestrune
