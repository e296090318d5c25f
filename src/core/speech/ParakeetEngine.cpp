#include "core/speech/ParakeetEngine.h"
#include "core/speech/ReportedLoadState.h"

#include "core/Error.h"
#include "core/async/Cancellation.h"
#include "core/contracts/TranscriptionError.h"
#include "core/speech/TranscriptNormalization.h"

#include <QRegularExpression>
#include <QUuid>


namespace kestrune {

// The engine's fields. Operations and progress reports run on the engine's worker, one at a
// time; only the load state is also read from other threads.
struct ParakeetEngine::Core : std::enable_shared_from_this<Core> {
    Core(std::optional<QString> language, StateCallback onStateChange,
         std::shared_ptr<ParakeetRecognizer> recognizer, ExecutorRef executor)
        : language(std::move(language))
        , recognizer(std::move(recognizer))
        , executor(std::move(executor))
        , state(std::move(onStateChange))
    {
    }

    const std::optional<QString> language;
    const std::shared_ptr<ParakeetRecognizer> recognizer;
    const ExecutorRef executor;

    std::shared_ptr<ParakeetRecognizer::Manager> manager;
    int activeTranscriptions = 0;
    bool shutdownRequested = false;
    std::optional<QUuid> activeLoadID;
    bool acceptsRecognizerProgress = false;
    ProgressPresentation progressPresentation;

    ReportedLoadState state;

    // Holds the engine weakly; each report becomes a separate job on the engine's worker.
    ParakeetRecognizer::ProgressHandler progressHandler(QUuid loadID)
    {
        return [weak = weak_from_this(), loadID](double fraction, ParakeetRecognizer::Phase phase) {
            const std::shared_ptr<Core> core = weak.lock();
            if (!core)
                return;
            core->executor.post([weak, fraction, phase, loadID] {
                if (const std::shared_ptr<Core> core = weak.lock())
                    core->receiveRecognizerProgress(fraction, phase == ParakeetRecognizer::Phase::compilingModel,
                                                    loadID);
            });
        };
    }

    void receiveRecognizerProgress(double fraction, bool isCompiling, QUuid loadID)
    {
        if (activeLoadID != loadID || !acceptsRecognizerProgress || progressPresentation.hasBegunLoading)
            return;
        if (isCompiling) {
            progressPresentation.hasBegunLoading = true;
            state.set(SpeechModelLoadState::loading());
        } else {
            // Doubled, so that the recognizer's first half (the download) fills the bar.
            state.set(SpeechModelLoadState::downloading(SpeechModelLoadState::clampedProgress(2 * fraction)));
        }
    }

    Task<> prepare()
    {
        if (manager)
            co_return;
        if (shutdownRequested)
            throw CancellationError();
        checkCancellation();
        const QUuid loadID = QUuid::createUuid();
        activeLoadID = loadID;
        acceptsRecognizerProgress = true;
        progressPresentation.hasBegunLoading = false;
        state.set(SpeechModelLoadState::downloading(0));

        std::shared_ptr<ParakeetRecognizer::Manager> loaded;
        try {
            const ParakeetRecognizer::ProgressHandler progress = progressHandler(loadID);
            QString location = co_await recognizer->downloadModels(progress);
            std::shared_ptr<ParakeetRecognizer::Models> models =
                co_await recognizer->loadModels(std::move(location), progress);
            checkCancellation();
            if (activeLoadID != loadID)
                throw CancellationError();
            acceptsRecognizerProgress = false;
            state.set(SpeechModelLoadState::loading());
            loaded = co_await recognizer->makeManager(std::move(models));
        } catch (const CancellationError&) {
            endLoad(loadID, SpeechModelLoadState::idle());
            throw;
        } catch (const std::exception& error) {
            const QString description = describeError(error);
            endLoad(loadID, SpeechModelLoadState::failed(description));
            throw TranscriptionError::failed(description);
        }

        if (!isCancelled() && !shutdownRequested) {
            manager = std::move(loaded);
            activeLoadID.reset();
            state.set(SpeechModelLoadState::ready());
            co_return;
        }
        // A shutdown or cancellation during the load: nothing half-built stays behind.
        co_await loaded->cleanUp();
        if (activeLoadID == loadID) {
            activeLoadID.reset();
            state.set(SpeechModelLoadState::idle());
        }
        throw CancellationError();
    }

    // A load that failed or was cancelled ends with `state` only while it is still the current one.
    void endLoad(QUuid loadID, const SpeechModelLoadState& final)
    {
        if (activeLoadID != loadID)
            return;
        activeLoadID.reset();
        acceptsRecognizerProgress = false;
        state.set(final);
    }

    Task<> releaseManager()
    {
        const std::shared_ptr<ParakeetRecognizer::Manager> released = std::move(manager);
        manager.reset();
        if (released)
            co_await released->cleanUp();
        state.set(SpeechModelLoadState::idle());
    }

    Task<> shutdown()
    {
        shutdownRequested = true;
        activeLoadID.reset();
        acceptsRecognizerProgress = false;
        progressPresentation.hasBegunLoading = false;
        // The last running transcription releases the manager.
        if (activeTranscriptions != 0)
            co_return;
        co_await releaseManager();
    }

    Task<QString> transcribe(std::vector<float> samples)
    {
        if (samples.empty())
            co_return QString();
        if (shutdownRequested || !manager)
            throw TranscriptionError::modelNotLoaded();
        ++activeTranscriptions;
        const std::shared_ptr<ParakeetRecognizer::Manager> current = manager;
        QString text;
        std::exception_ptr failure;
        try {
            text = co_await current->transcribe(std::move(samples), languageHint(language));
        } catch (...) {
            failure = std::current_exception();
        }
        --activeTranscriptions;
        if (activeTranscriptions == 0 && shutdownRequested)
            co_await releaseManager();
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                throw TranscriptionError::failed(describeError(error));
            }
        }
        co_return normalizeTranscript(text);
    }
};

ParakeetEngine::ParakeetEngine(std::optional<QString> language, StateCallback onStateChange,
                               std::shared_ptr<ParakeetRecognizer> recognizer)
    : m_core(std::make_shared<Core>(std::move(language), std::move(onStateChange), std::move(recognizer),
                                    ExecutorRef(&m_executor.executor())))
{
}

ParakeetEngine::~ParakeetEngine() = default;

const std::optional<QString>& ParakeetEngine::language() const
{
    return m_core->language;
}

SpeechModelLoadState ParakeetEngine::loadState() const
{
    return m_core->state.current();
}

Task<> ParakeetEngine::prepare()
{
    return m_executor.run([core = m_core]() { return core->prepare(); });
}

Task<QString> ParakeetEngine::transcribe(std::vector<float> samples, std::optional<QString>)
{
    return m_executor.run([core = m_core, samples = std::move(samples)]() mutable {
        return core->transcribe(std::move(samples));
    });
}

Task<> ParakeetEngine::shutdown()
{
    return m_executor.run([core = m_core]() { return core->shutdown(); });
}

const QStringList& ParakeetEngine::hintLanguages()
{
    static const QStringList codes =
        QStringLiteral("en es fr de it pt ro nl da sv fi hu et lv lt mt pl cs sk sl hr bs ru uk be bg sr el")
            .split(u' ');
    return codes;
}

std::optional<QString> ParakeetEngine::languageHint(const std::optional<QString>& code)
{
    if (!code)
        return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    const QStringList pieces = code->toLower().split(separators, Qt::SkipEmptyParts);
    if (pieces.isEmpty() || !hintLanguages().contains(pieces.first()))
        return std::nullopt;
    return pieces.first();
}

} // namespace kestrune
