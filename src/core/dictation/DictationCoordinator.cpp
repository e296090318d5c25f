#include "core/dictation/DictationCoordinator.h"

#include "core/Error.h"
#include "core/async/Sleep.h"
#include "core/contracts/SampleRate.h"
#include "core/log/Log.h"
#include "core/refinement/Characters.h"

#include <QDateTime>
#include <QUuid>

#include <limits>
#include <utility>

namespace kestrune {

using namespace std::chrono_literals;

namespace {

// A recording shorter than this is dropped without transcription.
constexpr double minimumRecordingSeconds = 0.3;
constexpr qsizetype enginePromptCharacters = 800;
constexpr float voiceFilterThreshold = 0.6f;

constexpr Seconds errorShown = 4s;
constexpr Seconds insertedShown = 2s;
constexpr Seconds clipboardFallbackShown = 5s;
constexpr Seconds modelReadyShown = 1s;
constexpr Seconds meterTick = 33ms;
constexpr Seconds previewInterval = 1.5s;

double durationOf(const std::vector<float>& samples)
{
    return double(samples.size()) / whisperSampleRate;
}

// The description of the exception being handled: what the user is shown or what is logged.
QString currentErrorDescription()
{
    try {
        throw;
    } catch (const Error& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool isSettling(const SpeechModelLoadState& state)
{
    const auto kind = state.kind();
    return kind == SpeechModelLoadState::Kind::idle
        || kind == SpeechModelLoadState::Kind::downloading
        || kind == SpeechModelLoadState::Kind::loading;
}

} // namespace

DictationCoordinator::DictationCoordinator(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      m_c(std::move(collaborators)),
      m_hotkeys(m_c.makeHotkeyMonitor(m_c.settings->binding())),
      m_machine(m_c.settings->hotkeyMode(), 0.25)
{
    m_hotkeys->setOnEdge([self = Self(this)](const HotkeyEdge& edge) {
        if (self)
            self->handleHotkeyEdge(edge);
    });
}

DictationCoordinator::~DictationCoordinator()
{
    m_hotkeys->setOnEdge({});
    // Let every suspended step run to its end: each finds the coordinator gone and stops (the
    // reload sequence and the engine use end theirs likewise).
    for (const auto* task : {&m_resetTask, &m_meterTask, &m_previewTask}) {
        if (*task)
            (*task)->cancel();
    }
}

// Start-up and teardown

Task<void> DictationCoordinator::start(bool requestMicrophonePermission)
{
    return startUp(Self(this), requestMicrophonePermission);
}

Task<void> DictationCoordinator::startUp(Self self, bool requestMicrophonePermission)
{
    // Only what an earlier run left: once the key works, this run's own dictations stage files too.
    std::vector<QString> leftOver = self->m_c.pendingAudio.recoverable();
    const auto microphone = self->m_c.microphone;
    if (requestMicrophonePermission
        && microphone->status() == MicrophoneAuthorization::notDetermined)
        co_await microphone->requestAccess();
    if (!self)
        co_return;

    std::optional<QString> monitorFailure;
    try {
        self->m_hotkeys->start();
    } catch (...) {
        monitorFailure = currentErrorDescription();
    }
    // Stays until something else changes the phase: without the key nothing can.
    if (monitorFailure)
        self->setPhase(Phase::error(*monitorFailure));

    co_await self->reloadModel();
    if (!self)
        co_return;
    co_await self->reloadVoiceFilterIfNeeded();
    if (!self)
        co_return;
    co_await recoverInterruptedAudio(self, std::move(leftOver));
}

void DictationCoordinator::stop()
{
    const bool wasRecording = m_phase == Phase::recording() && m_c.recorder->isRecording();
    m_hotkeys->stop();
    if (m_meterTask)
        m_meterTask->cancel();
    cancelLivePreview();
    setLivePreviewText({});
    m_c.recorder->cancel();
    m_machine.reset();
    setPhase(Phase::idle());
    if (wasRecording)
        m_engineUse.finish();
}

// Recording

void DictationCoordinator::handleHotkeyEdge(const HotkeyEdge& edge)
{
    switch (m_machine.handle(edge)) {
    case DictationCommand::start:
        beginRecording();
        break;
    case DictationCommand::stop:
        endRecording();
        break;
    case DictationCommand::none:
        break;
    }
}

void DictationCoordinator::beginRecording()
{
    if (m_resetTask)
        m_resetTask->cancel();
    // A press that started nothing is forgotten, so its release is not taken as a stop.
    if (!startRecording())
        m_machine.reset();
}

bool DictationCoordinator::startRecording()
{
    if (m_phase.isBusy() || m_engineUse.count() != 0)
        return false;
    switch (m_modelState.kind()) {
    case SpeechModelLoadState::Kind::idle:
    case SpeechModelLoadState::Kind::downloading:
    case SpeechModelLoadState::Kind::loading:
        setPhase(Phase::modelLoading());
        return false;
    case SpeechModelLoadState::Kind::failed:
        flashError(modelStatusMessage());
        return false;
    case SpeechModelLoadState::Kind::ready:
        break;
    }
    if (m_c.microphone->status() != MicrophoneAuthorization::authorized) {
        flashError(QStringLiteral("Kestrune needs microphone access"));
        return false;
    }
    m_targetApp = m_c.frontmost->frontmostApplication();
    std::optional<QString> failure;
    try {
        m_c.recorder->start();
    } catch (...) {
        failure = currentErrorDescription();
    }
    if (failure) {
        flashError(*failure);
        return false;
    }

    setPhase(Phase::recording());
    m_engineUse.begin();
    setElapsed(0);
    if (!m_levelHistory.isEmpty()) {
        m_levelHistory.clear();
        emit levelHistoryChanged();
    }
    if (m_c.settings->playFeedbackSounds())
        m_c.sounds->play(QStringLiteral("Tink"));
    startMetering();
    startLivePreview();
    return true;
}

void DictationCoordinator::endRecording()
{
    stopMetering();
    cancelLivePreview();
    setLivePreviewText({});
    std::vector<float> samples = m_c.recorder->stop();
    if (m_phase != Phase::recording())
        return;

    // Measured from the samples, not from the key edges.
    const double duration = durationOf(samples);
    if (duration < minimumRecordingSeconds) {
        log::info(log::Category::pipeline, "discarded %{public}.*fs — below minimum", 2, duration);
        addRecord(DictationOutcome::tooShort, duration);
        setPhase(Phase::idle());
        m_engineUse.finish();
        return;
    }
    std::ignore = runDictation(Self(this), std::move(samples), duration);
}

Task<void> DictationCoordinator::runDictation(Self self, std::vector<float> samples,
                                              double duration)
{
    // Staged on disk until the history holds what was said, so that quitting meanwhile, or a
    // failure, loses nothing: a recording left staged is transcribed at the next launch.
    const std::optional<QString> staged = self->m_c.pendingAudio.save(samples);
    bool transcriptSaved = false;
    std::optional<QString> failure;
    try {
        co_await runPipeline(self, std::move(samples), duration, &transcriptSaved);
    } catch (...) {
        failure = currentErrorDescription();
    }
    if (!self)
        co_return;
    // A collaborator that failed unexpectedly (the inserter, the cleaner's factory...) must not
    // leave the dictation hanging in a busy phase.
    if (failure) {
        log::error(log::Category::pipeline, "dictation failed: %{public}s", *failure);
        self->flashError(*failure);
    }
    if (transcriptSaved)
        self->m_c.pendingAudio.discard(staged);
    self->m_engineUse.finish();
}

Task<void> DictationCoordinator::runPipeline(Self self, std::vector<float> samples, double duration,
                                             bool* transcriptSaved)
{
    const std::shared_ptr<TranscriptionEngine> engine = self->m_engine;
    if (!engine) {
        self->addRecord(DictationOutcome::modelNotReady, duration);
        self->flashError(QStringLiteral("Speech model not loaded"));
        co_return;
    }
    self->setPhase(Phase::transcribing());
    const std::shared_ptr<DictationSettings> settings = self->m_c.settings;
    const TermDictionary dictionary = settings->dictionary();
    const std::optional<QString> prompt = dictionary.asrPrompt(enginePromptCharacters);

    std::vector<float> filtered = co_await applyVoiceFilterIfNeeded(self, std::move(samples));
    if (!self)
        co_return;

    const std::shared_ptr<Clock> clock = self->m_c.clock;
    const Seconds started = clock->now();
    QString transcript;
    std::optional<QString> failure;
    try {
        transcript = co_await engine->transcribe(std::move(filtered), prompt);
    } catch (...) {
        failure = currentErrorDescription();
    }
    if (!self)
        co_return;
    if (failure) {
        log::error(log::Category::pipeline, "transcription failed: %{public}s", *failure);
        self->addRecord(DictationOutcome::transcriptionFailed, duration);
        self->flashError(*failure);
        co_return;
    }
    log::info(log::Category::pipeline,
              "transcribed %{public}.*fs audio in %{public}.*fs, %{public}ld chars", 2, duration, 2,
              (clock->now() - started).count(), characterCount(transcript));
    if (transcript.isEmpty()) {
        log::info(log::Category::pipeline, "empty transcript — nothing inserted");
        *transcriptSaved = self->addRecord(DictationOutcome::silence, duration);
        self->setPhase(Phase::idle());
        co_return;
    }

    const QString rawText = dictionary.applyCorrections(transcript);
    self->setPhase(Phase::cleaning());
    const std::shared_ptr<TextCleaning> cleaner = self->m_c.makeCleaner(*settings);
    QString finalText;
    std::optional<QString> cleanupFailure;
    try {
        finalText = co_await cleaner->clean(rawText, dictionary);
    } catch (...) {
        cleanupFailure = currentErrorDescription();
    }
    if (!self)
        co_return;
    if (cleanupFailure) {
        log::error(log::Category::cleanup, "cleanup failed, using raw transcript: %{public}s",
                   *cleanupFailure);
        finalText = rawText;
    }

    self->setLastTranscript(finalText);
    // Recorded before the paste, so the text survives whatever happens to it.
    *transcriptSaved = self->addRecord(cleanupFailure ? DictationOutcome::insertedWithoutCleanup
                                                      : DictationOutcome::inserted,
                                       duration, finalText, rawText);
    const TextInsertionOutcome insertion = co_await insert(self, finalText);
    if (!self)
        co_return;
    const bool onClipboard = insertion == TextInsertionOutcome::noFocusedElement;
    self->setPhase(onClipboard          ? Phase::savedToClipboard()
                       : cleanupFailure ? Phase::insertedRaw()
                                        : Phase::idle());
    self->scheduleReset(onClipboard ? clipboardFallbackShown : insertedShown);
    if (settings->playFeedbackSounds())
        self->m_c.sounds->play(QStringLiteral("Pop"));
}

Task<std::vector<float>> DictationCoordinator::applyVoiceFilterIfNeeded(Self self,
                                                                        std::vector<float> samples)
{
    const std::shared_ptr<DictationSettings> settings = self->m_c.settings;
    const std::optional<std::vector<float>> embedding = settings->voiceEmbedding();
    const std::shared_ptr<VoiceFilter> filter = self->m_voiceFilter;
    // The filter's state as reported to this thread; the filter's own is written on its thread.
    if (!settings->voiceFilterEnabled() || !embedding || !filter
        || !self->m_voiceFilterState.isReady())
        co_return samples;

    std::vector<float> filtered;
    std::optional<QString> failure;
    try {
        filtered = co_await filter->filtered(samples, *embedding, voiceFilterThreshold);
    } catch (...) {
        failure = currentErrorDescription();
    }
    if (failure) {
        log::error(log::Category::pipeline,
                   "voice filter failed, using unfiltered audio: %{public}s", *failure);
        co_return samples;
    }
    co_return filtered;
}

Task<TextInsertionOutcome> DictationCoordinator::insert(Self self, QString text)
{
    if (self->m_targetApp) {
        const std::optional<RunningApplication> now = self->m_c.frontmost->frontmostApplication();
        const std::optional<QString> nowIdentifier = now ? now->bundleIdentifier : std::nullopt;
        // Nothing is re-activated: the text goes to whatever is in front now.
        if (self->m_targetApp->bundleIdentifier != nowIdentifier)
            log::plain(QStringLiteral(
                "[Kestrune] frontmost app changed during dictation; inserting into current app"));
    }
    const std::shared_ptr<TextInserting> inserter = self->m_c.inserter;
    const TextInsertionOutcome outcome =
        co_await inserter->insert(std::move(text), self->m_c.settings->keepOnClipboard());
    if (self)
        self->m_targetApp.reset();
    co_return outcome;
}

bool DictationCoordinator::addRecord(DictationOutcome outcome, double duration, QString text,
                                     QString rawText)
{
    return m_c.history->add(TranscriptRecord{
        QUuid::createUuid(), QDateTime::currentDateTimeUtc(), std::move(text), std::move(rawText),
        outcome, duration, m_targetApp ? m_targetApp->bundleIdentifier : std::nullopt});
}

// Error flashes and the return to idle

void DictationCoordinator::flashError(const QString& message)
{
    stopMetering();
    cancelLivePreview();
    setLivePreviewText({});
    m_c.recorder->cancel();
    setPhase(Phase::error(message));
    scheduleReset(errorShown);
}

void DictationCoordinator::scheduleReset(Seconds delay)
{
    if (m_resetTask)
        m_resetTask->cancel();
    m_resetTask = resetAfter(Self(this), m_c.clock, delay);
}

Task<void> DictationCoordinator::resetAfter(Self self, std::shared_ptr<Clock> clock, Seconds delay)
{
    const bool slept = co_await sleepUnlessCancelled(*clock, delay);
    if (!slept || isCancelled() || !self)
        co_return;
    // A recording that began meanwhile keeps its phase.
    if (!self->m_phase.isBusy())
        self->setPhase(Phase::idle());
}

// Level meter and live preview

void DictationCoordinator::startMetering()
{
    if (m_meterTask)
        m_meterTask->cancel();
    m_meterTask = meter(Self(this), m_c.clock);
}

void DictationCoordinator::stopMetering()
{
    if (m_meterTask)
        m_meterTask->cancel();
    m_meterTask.reset();
    setLevel(0);
}

Task<void> DictationCoordinator::meter(Self self, std::shared_ptr<Clock> clock)
{
    while (!isCancelled() && self && self->m_c.recorder->isRecording()) {
        const AudioRecording& recorder = *self->m_c.recorder;
        const float level = recorder.normalizedLevel();
        self->setLevel(level);
        QList<float> history = self->m_levelHistory;
        history.append(level);
        if (history.size() > levelHistoryLength)
            history.remove(0, history.size() - levelHistoryLength);
        // A full history of equal levels stays the same.
        if (history != self->m_levelHistory) {
            self->m_levelHistory = std::move(history);
            emit self->levelHistoryChanged();
        }
        self->setElapsed(recorder.elapsed());
        co_await sleepUnlessCancelled(*clock, meterTick);
    }
}

void DictationCoordinator::startLivePreview()
{
    // Only the on-device engines are cheap enough to run over and over.
    if (!m_c.settings->livePreviewEnabled()
        || m_c.settings->transcriptionSource() != TranscriptionSource::onDevice)
        return;
    setLivePreviewText({});
    if (m_previewTask)
        m_previewTask->cancel();
    m_previewTask = preview(Self(this), m_c.clock);
}

void DictationCoordinator::cancelLivePreview()
{
    if (m_previewTask)
        m_previewTask->cancel();
    m_previewTask.reset();
}

Task<void> DictationCoordinator::preview(Self self, std::shared_ptr<Clock> clock)
{
    while (!isCancelled()) {
        // Measured from the end of the previous transcription, so previews never overlap.
        co_await sleepUnlessCancelled(*clock, previewInterval);
        if (isCancelled() || !self || self->m_phase != Phase::recording()
            || !self->m_c.recorder->isRecording() || !self->m_engine)
            co_return;
        std::vector<float> samples = self->m_c.recorder->peek();
        if (durationOf(samples) < minimumRecordingSeconds)
            continue;
        const std::shared_ptr<TranscriptionEngine> engine = self->m_engine;
        const std::optional<QString> prompt =
            self->m_c.settings->dictionary().asrPrompt(enginePromptCharacters);
        // A preview still running when its recording ended keeps the engine from being replaced,
        // but not a new recording from starting.
        self->m_engineUse.beginPreview();
        std::optional<QString> text;
        try {
            text = co_await engine->transcribe(std::move(samples), prompt);
        } catch (...) {
            // A failed preview keeps the previous one and is not worth a log line.
        }
        if (!self)
            co_return;
        self->m_engineUse.finishPreview();
        if (isCancelled())
            co_return;
        if (text && !text->isEmpty() && self->m_phase == Phase::recording())
            self->setLivePreviewText(*text);
    }
}

// Engine lifecycle

Task<void> DictationCoordinator::reloadModel()
{
    setModelState(SpeechModelLoadState::idle());
    // The sequence runs the work only while it, and so this coordinator, exists.
    return m_reloads.start([self = Self(this)](std::uint64_t generation) {
        return performModelReload(self, generation);
    });
}

Task<void> DictationCoordinator::performModelReload(Self self, std::uint64_t generation)
{
    // A dictation that is recording or in its pipeline keeps its engine until it is done.
    co_await self->m_engineUse.untilIdle();
    if (!self || isCancelled() || !self->m_reloads.isCurrent(generation))
        co_return;

    // A shutdown runs to its end even when this reload is superseded meanwhile.
    if (const std::shared_ptr<TranscriptionEngine> old = std::exchange(self->m_engine, nullptr)) {
        try {
            co_await old->shutdown().shielded();
        } catch (...) {
            // Shutting down never fails in a way that matters here.
        }
    }
    if (!self || isCancelled() || !self->m_reloads.isCurrent(generation))
        co_return;

    co_await refreshCloudCredentialsIfNeeded(self);
    if (!self || isCancelled() || !self->m_reloads.isCurrent(generation))
        co_return;

    co_await loadModel(self, generation);
}

LoadStateCallback DictationCoordinator::modelStateCallback(std::uint64_t generation)
{
    return [self = Self(this), generation](const SpeechModelLoadState& state) {
        mainExecutor().post([self, generation, state] {
            // Reports of a replaced engine, and any report after ready or failed, are dropped.
            if (self && self->m_reloads.isCurrent(generation) && isSettling(self->m_modelState))
                self->applyModelState(state);
        });
    };
}

Task<void> DictationCoordinator::loadModel(Self self, std::uint64_t generation)
{
    const std::shared_ptr<DictationSettings> settings = self->m_c.settings;
    LoadStateCallback onState = self->modelStateCallback(generation);
    std::shared_ptr<TranscriptionEngine> engine;
    if (self->m_c.usesInjectedEngine) {
        const QStringList languages = settings->spokenLanguages();
        engine = self->m_c.makeEngine(
            settings->model(),
            languages.isEmpty() ? std::nullopt : std::optional<QString>(languages.first()),
            std::move(onState));
    } else {
        engine = self->m_c.providers->makeEngine(*settings, std::move(onState));
    }
    // A superseded engine is dropped before it was ever prepared, so it needs no shutdown.
    if (isCancelled() || !self->m_reloads.isCurrent(generation))
        co_return;

    self->m_engine = engine;
    std::optional<QString> failure;
    try {
        co_await engine->prepare();
    } catch (...) {
        failure = currentErrorDescription();
    }
    if (!self)
        co_return;
    if (self->m_reloads.isCurrent(generation)) {
        // A failed engine stays installed; it answers every dictation with its failure.
        self->applyModelState(failure ? SpeechModelLoadState::failed(*failure)
                                      : SpeechModelLoadState::ready());
        co_return;
    }
    if (self->m_engine == engine)
        self->m_engine.reset();
    try {
        co_await engine->shutdown().shielded();
    } catch (...) {
        // As above.
    }
}

void DictationCoordinator::applyModelState(const SpeechModelLoadState& state)
{
    setModelState(state);
    if (m_phase != Phase::modelLoading())
        return;
    if (state.kind() == SpeechModelLoadState::Kind::failed)
        flashError(modelStatusMessage());
    else if (state.isReady())
        scheduleReset(modelReadyShown);
}

Task<void> DictationCoordinator::refreshCloudCredentialsIfNeeded(Self self)
{
    const std::shared_ptr<SpeechProviding> providers = self->m_c.providers;
    const std::shared_ptr<CloudAccount> cloud = self->m_c.cloud;
    if (self->m_c.settings->transcriptionSource() != TranscriptionSource::cloud
        || !cloud->isSignedIn()) {
        providers->clearCloudCredentials();
        co_return;
    }
    std::optional<QString> failure;
    try {
        const KestruneCloudClient::Account account = co_await cloud->refreshAccount();
        if (!account.isActive()) {
            providers->clearCloudCredentials();
            log::info(log::Category::model, "Kestrune Cloud subscription is %{public}s",
                      account.status);
            co_return;
        }
        co_await cloud->refreshCredentials();
        providers->publishCloudCredentials(cloud->sessionToken());
        log::info(log::Category::model, "Kestrune Cloud credentials loaded into memory");
    } catch (...) {
        failure = currentErrorDescription();
    }
    if (failure) {
        // The reload goes on; the factory builds what it can without credentials.
        providers->clearCloudCredentials();
        log::error(log::Category::model, "Kestrune Cloud unavailable: %{public}s", *failure);
    }
}

Task<void> DictationCoordinator::reloadVoiceFilterIfNeeded()
{
    return reloadVoiceFilter(Self(this));
}

Task<void> DictationCoordinator::reloadVoiceFilter(Self self)
{
    if (!self->m_c.settings->voiceFilterEnabled()) {
        ++self->m_voiceFilterGeneration;
        const std::shared_ptr<VoiceFilter> filter = std::exchange(self->m_voiceFilter, nullptr);
        self->setVoiceFilterState(SpeechModelLoadState::idle());
        if (filter) {
            try {
                co_await filter->shutdown().shielded();
            } catch (...) {
                // As for engines.
            }
        }
        co_return;
    }
    if (self->m_voiceFilter)
        co_return;
    if (!self->m_c.makeVoiceFilter) {
        // A build without a speaker model: dictation goes on unfiltered, and the state says why.
        const QString why = QStringLiteral("The voice filter is not available in this build.");
        self->setVoiceFilterState(SpeechModelLoadState::failed(why));
        log::error(log::Category::model, "voice filter failed to load: %{public}s", why);
        co_return;
    }

    const std::uint64_t generation = ++self->m_voiceFilterGeneration;
    const std::shared_ptr<VoiceFilter> filter =
        self->m_c.makeVoiceFilter([self, generation](const SpeechModelLoadState& state) {
            mainExecutor().post([self, generation, state] {
                // A filter that was switched off meanwhile no longer speaks for the state.
                if (self && self->m_voiceFilterGeneration == generation)
                    self->setVoiceFilterState(state);
            });
        });
    self->m_voiceFilter = filter;
    std::optional<QString> failure;
    try {
        co_await filter->prepare();
    } catch (...) {
        failure = currentErrorDescription();
    }
    // Not being ready, a failed filter stays and is skipped by the pipeline.
    if (failure)
        log::error(log::Category::model, "voice filter failed to load: %{public}s", *failure);
}

void DictationCoordinator::settingsChanged()
{
    m_hotkeys->setBinding(m_c.settings->binding());
    m_machine.setMode(m_c.settings->hotkeyMode());
    // A state the new mode never enters would answer every edge with nothing, stranding a running
    // recording: end it as its stop would have, and start the machine afresh.
    if (!m_machine.isStateReachableInMode()) {
        const bool wasRecording = m_machine.isRecording();
        m_machine.reset();
        if (wasRecording)
            endRecording();
    }
}

bool DictationCoordinator::isReadyForDictation() const
{
    return m_modelState.isReady() && m_c.permissions->allGranted()
        && m_phase.kind() != Phase::Kind::error;
}

QString DictationCoordinator::modelStatusMessage() const
{
    switch (m_modelState.kind()) {
    case SpeechModelLoadState::Kind::downloading:
        return QStringLiteral("Downloading the speech model (%1). This happens once.")
            .arg(m_c.settings->model().approximateSize());
    case SpeechModelLoadState::Kind::loading:
        return QStringLiteral("Preparing the speech model. This takes a moment the first time — "
                              "leave Kestrune running.");
    case SpeechModelLoadState::Kind::failed:
        return QStringLiteral("Speech model failed to load: ") + m_modelState.failureMessage();
    case SpeechModelLoadState::Kind::idle:
        return QStringLiteral("Starting the speech model…");
    case SpeechModelLoadState::Kind::ready:
        return QStringLiteral("Ready");
    }
    return {};
}

// Recovery of interrupted recordings

Task<void> DictationCoordinator::recoverInterruptedAudio(Self self, std::vector<QString> files)
{
    const PendingAudioStore store = self->m_c.pendingAudio;
    // Without a ready model the files wait for a later launch.
    if (files.empty() || !self->m_modelState.isReady() || !self->m_engine)
        co_return;

    // Holds off reloads and dictations until every file is done.
    self->m_engineUse.begin();
    log::info(log::Category::pipeline, "recovering %{public}ld interrupted recording(s)",
              files.size());
    const std::shared_ptr<TranscriptionEngine> engine = self->m_engine;
    const std::shared_ptr<DictationSettings> settings = self->m_c.settings;
    const std::shared_ptr<TranscriptHistory> history = self->m_c.history;
    for (const QString& file : files) {
        const std::optional<std::vector<float>> samples = store.load(file);
        // A file that cannot be read now may be readable at a later launch.
        if (!samples) {
            log::error(log::Category::pipeline,
                       "could not read an interrupted recording; keeping it: %{public}s", file);
            continue;
        }
        if (samples->empty() || durationOf(*samples) < minimumRecordingSeconds) {
            store.discard(file);
            continue;
        }
        const TermDictionary dictionary = settings->dictionary();
        QString transcript;
        std::optional<QString> failure;
        try {
            // Neither the voice filter nor the term corrections apply to a recovered recording.
            transcript =
                co_await engine->transcribe(*samples, dictionary.asrPrompt(enginePromptCharacters));
        } catch (...) {
            failure = currentErrorDescription();
        }
        if (!self)
            co_return;
        if (failure) {
            log::error(log::Category::pipeline,
                       "recovery transcription failed; keeping audio: %{public}s", *failure);
            continue;
        }
        if (transcript.isEmpty()) {
            store.discard(file);
            continue;
        }
        QString finalText = transcript;
        try {
            finalText = co_await self->m_c.makeCleaner(*settings)->clean(transcript, dictionary);
        } catch (...) {
            // The uncleaned transcript is kept, silently.
        }
        if (!self)
            co_return;
        const bool saved = history->add(TranscriptRecord{
            QUuid::createUuid(), QDateTime::currentDateTimeUtc(), finalText, transcript,
            DictationOutcome::recovered, durationOf(*samples), std::nullopt});
        // The recording stays until its text is safely in the history.
        if (!saved)
            continue;
        store.discard(file);
        log::info(log::Category::pipeline,
                  "recovered %{public}ld chars from an interrupted recording",
                  characterCount(finalText));
    }
    self->m_engineUse.finish();
}

// Observable properties: each notifies only on a real change.

void DictationCoordinator::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

void DictationCoordinator::setLevel(float level)
{
    if (level == m_level)
        return;
    m_level = level;
    emit levelChanged();
}

void DictationCoordinator::setElapsed(double elapsed)
{
    if (elapsed == m_elapsed)
        return;
    m_elapsed = elapsed;
    emit elapsedChanged();
}

void DictationCoordinator::setLivePreviewText(const QString& text)
{
    if (text == m_livePreviewText)
        return;
    m_livePreviewText = text;
    emit livePreviewTextChanged();
}

void DictationCoordinator::setModelState(const SpeechModelLoadState& state)
{
    if (state == m_modelState)
        return;
    m_modelState = state;
    emit modelStateChanged();
}

void DictationCoordinator::setVoiceFilterState(const SpeechModelLoadState& state)
{
    if (state == m_voiceFilterState)
        return;
    m_voiceFilterState = state;
    emit voiceFilterStateChanged();
}

void DictationCoordinator::setLastTranscript(const QString& text)
{
    if (m_lastTranscript == text)
        return;
    m_lastTranscript = text;
    emit lastTranscriptChanged();
}

} // namespace kestrune
