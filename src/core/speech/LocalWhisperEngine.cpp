#include "core/speech/LocalWhisperEngine.h"
#include "core/speech/ReportedLoadState.h"

#include "core/Error.h"
#include "core/async/Cancellation.h"
#include "core/catalog/SupportedLanguage.h"
#include "core/contracts/SampleRate.h"
#include "core/contracts/TranscriptionError.h"
#include "core/log/Log.h"
#include "core/speech/TranscriptNormalization.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

constexpr double chunkingThresholdSeconds = 30.0;

float peakOf(const std::vector<float>& samples)
{
    float peak = 0;
    for (const float sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

// A constructor rather than an aggregate: GCC 12 mishandles aggregates passed into a co_await.
struct Decoded {
    Decoded(QString text, QString language) : text(std::move(text)), language(std::move(language)) {}
    QString text;
    QString language;
};

} // namespace

// The engine's fields. Operations and progress reports run on the engine's worker, one at a time;
// only the load state is also read from other threads.
struct LocalWhisperEngine::Core : std::enable_shared_from_this<Core> {
    Core(OnDeviceModel model, QStringList spokenLanguages, StateCallback onStateChange,
         std::shared_ptr<WhisperRecognizerPackage> package, ExecutorRef executor)
        : model(model)
        , spokenLanguages(std::move(spokenLanguages))
        , package(std::move(package))
        , executor(std::move(executor))
        , state(std::move(onStateChange))
    {
    }

    const OnDeviceModel model;
    const QStringList spokenLanguages;
    const std::shared_ptr<WhisperRecognizerPackage> package;
    const ExecutorRef executor;

    std::shared_ptr<WhisperRecognizer> kit;
    std::optional<QUuid> activeLoadID;
    bool isDownloading = false;
    // The downloads in flight, by load: a shutdown cancels them (a superseded load's download goes
    // on, since the newer load usually waits for the same file).
    QHash<QUuid, Task<QString>> downloads;

    ReportedLoadState state;

    // Holds the engine weakly; each report becomes a separate job on the engine's worker.
    WhisperRecognizerPackage::ProgressHandler progressHandler(QUuid loadID)
    {
        return [weak = weak_from_this(), loadID](double fraction) {
            const std::shared_ptr<Core> core = weak.lock();
            if (!core)
                return;
            core->executor.post([weak, fraction, loadID] {
                if (const std::shared_ptr<Core> core = weak.lock())
                    core->reportDownloadProgress(fraction, loadID);
            });
        };
    }

    // Reports that arrive after the download phase (or for a superseded load) are dropped.
    void reportDownloadProgress(double fraction, QUuid loadID)
    {
        if (activeLoadID != loadID || !isDownloading)
            return;
        state.set(SpeechModelLoadState::downloading(SpeechModelLoadState::clampedProgress(fraction)));
    }

    // Ends a failed or cancelled load with `final`, but only while it is still the current one.
    void endLoad(QUuid loadID, const SpeechModelLoadState& final)
    {
        if (activeLoadID != loadID)
            return;
        activeLoadID.reset();
        isDownloading = false;
        state.set(final);
    }

    Task<> prepare()
    {
        if (kit)
            co_return;
        checkCancellation();
        const std::optional<QString> variant = model.localWhisperModelID();
        if (!variant) {
            const QString message = model.displayName() + QStringLiteral(" is not a Whisper model.");
            state.set(SpeechModelLoadState::failed(message));
            throw TranscriptionError::failed(message);
        }
        const QUuid loadID = QUuid::createUuid();
        activeLoadID = loadID;
        isDownloading = true;
        state.set(SpeechModelLoadState::downloading(0));

        try {
            const QString folder = co_await download(*variant, loadID);
            checkCancellation();
            if (activeLoadID != loadID)
                throw CancellationError();
            isDownloading = false;
            state.set(SpeechModelLoadState::loading());

            WhisperRecognizerPackage::Configuration configuration;
            configuration.variant = *variant;
            configuration.folder = folder;
            configuration.prewarm = true;
            configuration.load = true;
            configuration.download = false;
            configuration.verbose = false;
            std::shared_ptr<WhisperRecognizer> recognizer = co_await package->makeRecognizer(std::move(configuration));
            checkCancellation();
            if (activeLoadID != loadID)
                throw CancellationError();
            kit = std::move(recognizer);
        } catch (const CancellationError&) {
            endLoad(loadID, SpeechModelLoadState::idle());
            throw;
        } catch (const std::exception& error) {
            const QString description = describeError(error);
            endLoad(loadID, SpeechModelLoadState::failed(description));
            throw TranscriptionError::failed(description);
        }
        activeLoadID.reset();
        state.set(SpeechModelLoadState::ready());
    }

    // The package's download, kept where a shutdown finds it while it runs.
    Task<QString> download(QString variant, QUuid loadID)
    {
        Task<QString> downloading = package->download(std::move(variant), progressHandler(loadID));
        downloads.insert(loadID, downloading);
        const auto forget = qScopeGuard([this, loadID] { downloads.remove(loadID); });
        co_return co_await downloading;
    }

    void shutdown()
    {
        for (Task<QString>& downloading : downloads)
            downloading.cancel();
        activeLoadID.reset();
        isDownloading = false;
        kit.reset();
        state.set(SpeechModelLoadState::idle());
    }

    // The first declared language when `detected` is none of them (compared by primary code).
    std::optional<QString> languageToForce(const QString& detected) const
    {
        if (spokenLanguages.isEmpty())
            return std::nullopt;
        QSet<QString> declared;
        for (const QString& code : spokenLanguages)
            declared.insert(SupportedLanguage::primaryCode(code));
        if (declared.contains(SupportedLanguage::primaryCode(detected)))
            return std::nullopt;
        return spokenLanguages.first();
    }

    WhisperDecodingOptions decodingOptions(std::size_t sampleCount, const std::optional<QString>& prompt, bool relaxed,
                                           const std::optional<QString>& forceLanguage) const
    {
        WhisperDecodingOptions options;
        options.verbose = false;
        options.task = WhisperDecodingOptions::Task::transcribe;
        if (model.isEnglishOnly()) {
            options.language = QStringLiteral("en");
            options.detectLanguage = false;
        } else {
            options.language = forceLanguage;
            options.detectLanguage = !forceLanguage;
        }
        options.temperature = 0.0;
        options.temperatureIncrementOnFallback = 0.2;
        options.temperatureFallbackCount = 5;
        options.sampleLength = kit->maxTokenContext();
        options.topK = 5;
        options.usePrefillPrompt = true;
        options.skipSpecialTokens = true;
        options.withoutTimestamps = true;
        options.wordTimestamps = false;
        options.maxInitialTimestamp.reset();
        options.maxWindowSeek.reset();
        options.clipTimestamps.clear();
        options.windowClipTime = 1.0;
        options.promptTokens.reset();
        options.prefixTokens.reset();
        options.suppressBlank = false;
        options.suppressTokens.reset();
        options.compressionRatioThreshold = relaxed ? std::nullopt : std::optional(2.4);
        options.logProbThreshold = relaxed ? std::nullopt : std::optional(-1.0);
        options.firstTokenLogProbThreshold = -1.5;
        options.noSpeechThreshold = relaxed ? std::nullopt : std::optional(0.9);
        options.concurrentWorkerCount.reset();
        const double duration = static_cast<double>(sampleCount) / whisperSampleRate;
        options.chunkingStrategy = duration > chunkingThresholdSeconds ? WhisperDecodingOptions::ChunkingStrategy::voiceActivity
                                                                       : WhisperDecodingOptions::ChunkingStrategy::none;

        // The vocabulary prompt, without special tokens; nothing when none remain.
        if (prompt && kit->tokenizer()) {
            const WhisperTokenizer& tokenizer = *kit->tokenizer();
            std::vector<int> tokens;
            for (const int token : tokenizer.encode(QStringLiteral(" ") + *prompt)) {
                if (token < tokenizer.firstSpecialToken())
                    tokens.push_back(token);
            }
            if (!tokens.empty())
                options.promptTokens = std::move(tokens);
        }
        return options;
    }

    Task<Decoded> run(std::shared_ptr<const std::vector<float>> samples, std::optional<QString> prompt, bool relaxed,
                      std::optional<QString> forceLanguage)
    {
        if (!kit)
            throw TranscriptionError::modelNotLoaded();
        const std::shared_ptr<WhisperRecognizer> recognizer = kit;
        WhisperDecodingOptions options = decodingOptions(samples->size(), prompt, relaxed, forceLanguage);
        std::vector<WhisperTranscriptionResult> results;
        try {
            results = co_await recognizer->transcribe(*samples, std::move(options));
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            throw TranscriptionError::failed(describeError(error));
        }
        QStringList texts;
        for (const WhisperTranscriptionResult& result : results)
            texts.append(result.text);
        const QString language = forceLanguage ? *forceLanguage
                                               : (results.empty() ? QStringLiteral("en") : results.front().language);
        co_return Decoded{normalizeTranscript(texts.join(u' ')), language};
    }

    // A decode whose language is outside the declared ones is decoded again, forced to the first
    // of them; the forced text wins unless it is empty.
    Task<QString> withDeclaredLanguage(std::shared_ptr<const std::vector<float>> samples,
                                       std::optional<QString> prompt, Decoded decoded)
    {
        const std::optional<QString> forced = languageToForce(decoded.language);
        if (!forced)
            co_return decoded.text;
        log::info(log::Category::model, "detected %s, outside spoken-languages list — retrying forced to %s",
                  decoded.language, *forced);
        const Decoded again = co_await run(samples, prompt, false, forced);
        co_return again.text.isEmpty() ? decoded.text : again.text;
    }

    Task<QString> transcribe(std::shared_ptr<const std::vector<float>> samples, std::optional<QString> prompt)
    {
        const Decoded first = co_await run(samples, prompt, false, std::nullopt);
        if (!first.text.isEmpty())
            co_return co_await withDeclaredLanguage(samples, prompt, first);
        if (peakOf(*samples) <= audiblePeak)
            co_return first.text;
        log::info(log::Category::model, "empty transcript despite audible input — retrying with silence detection off");
        const Decoded relaxed = co_await run(samples, prompt, true, std::nullopt);
        if (relaxed.text.isEmpty())
            co_return relaxed.text;
        co_return co_await withDeclaredLanguage(samples, prompt, relaxed);
    }
};

LocalWhisperEngine::LocalWhisperEngine(OnDeviceModel model, QStringList spokenLanguages, StateCallback onStateChange,
                                       std::shared_ptr<WhisperRecognizerPackage> package)
    : m_core(std::make_shared<Core>(model, std::move(spokenLanguages), std::move(onStateChange), std::move(package),
                                    ExecutorRef(&m_executor.executor())))
{
}

LocalWhisperEngine::~LocalWhisperEngine() = default;

OnDeviceModel LocalWhisperEngine::model() const
{
    return m_core->model;
}

const QStringList& LocalWhisperEngine::spokenLanguages() const
{
    return m_core->spokenLanguages;
}

SpeechModelLoadState LocalWhisperEngine::loadState() const
{
    return m_core->state.current();
}

Task<> LocalWhisperEngine::prepare()
{
    return m_executor.run([core = m_core]() { return core->prepare(); });
}

Task<QString> LocalWhisperEngine::transcribe(std::vector<float> samples, std::optional<QString> prompt)
{
    return m_executor.run([core = m_core, samples = std::make_shared<const std::vector<float>>(std::move(samples)),
                           prompt = std::move(prompt)]() { return core->transcribe(samples, prompt); });
}

Task<> LocalWhisperEngine::shutdown()
{
    return m_executor.run([core = m_core]() { core->shutdown(); });
}

} // namespace kestrune
