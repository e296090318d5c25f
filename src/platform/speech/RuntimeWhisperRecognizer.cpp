#include "platform/speech/RuntimeWhisperRecognizer.h"

#include "core/catalog/OnDeviceModel.h"
#include "core/models/ModelFile.h"
#include "runtime/memory/ScratchPages.h"
#include "runtime/whisper/WhisperRecognizer.h"

#include <QFileInfo>

#include <stdexcept>

namespace kestrune::platform {

namespace {

using runtime::whisper::DecodingOptions;
namespace rw = runtime::whisper;

// The voice-activity model, then the weights of the Whisper model named `variant`.
Task<QString> fetchStored(ModelStore store, QString variant, WhisperRecognizerPackage::ProgressHandler progress)
{
    const std::optional<OnDeviceModel> model = OnDeviceModel::fromRawValue(variant);
    if (!model || !model->localWhisperModelID())
        throw std::invalid_argument("Unknown Whisper model: " + variant.toStdString());
    const ModelFile voiceActivity = ModelFile::voiceActivity();
    Task<QString> fetchingVoiceActivity = store.ensure(voiceActivity);
    co_await fetchingVoiceActivity;
    const ModelFile weights = ModelFile::of(*model);
    Task<QString> fetchingWeights = store.ensure(weights, std::move(progress));
    co_return co_await fetchingWeights;
}

class RuntimeTokenizer final : public WhisperTokenizer {
public:
    explicit RuntimeTokenizer(const rw::Tokenizer& tokenizer) : m_tokenizer(tokenizer) {}
    std::vector<int> encode(const QString& text) const override { return m_tokenizer.encode(text.toStdString()); }
    int firstSpecialToken() const override { return m_tokenizer.firstSpecialToken(); }

private:
    const rw::Tokenizer& m_tokenizer;
};

DecodingOptions runtimeOptions(const WhisperDecodingOptions& options)
{
    DecodingOptions out;
    if (options.language)
        out.language = options.language->toStdString();
    else if (!options.detectLanguage)
        out.language = "en";
    out.temperature = options.temperature;
    out.temperatureIncrement = options.temperatureIncrementOnFallback;
    out.temperatureFallbackCount = options.temperatureFallbackCount;
    out.topK = options.topK;
    out.sampleLength = options.sampleLength.value_or(0);
    if (options.promptTokens)
        out.promptTokens = *options.promptTokens;
    out.compressionRatioThreshold = options.compressionRatioThreshold;
    out.logProbThreshold = options.logProbThreshold;
    out.firstTokenLogProbThreshold = options.firstTokenLogProbThreshold;
    out.noSpeechThreshold = options.noSpeechThreshold;
    return out;
}

class RuntimeRecognizer final : public WhisperRecognizer {
public:
    RuntimeRecognizer(std::shared_ptr<const rw::WhisperRecognizer> recognizer, std::shared_ptr<SerialExecutor> compute)
        : m_recognizer(std::move(recognizer)), m_tokenizer(m_recognizer->tokenizer()), m_compute(std::move(compute))
    {
    }

    const WhisperTokenizer* tokenizer() const override { return &m_tokenizer; }
    int maxTokenContext() const override { return m_recognizer->maxTokenContext(); }

    Task<std::vector<WhisperTranscriptionResult>> transcribe(std::vector<float> samples,
                                                             WhisperDecodingOptions options) override
    {
        if (const QString unsupported = RuntimeWhisperRecognizerPackage::unsupportedOption(options); !unsupported.isEmpty())
            throw std::invalid_argument(unsupported.toStdString());
        const bool chunk = options.chunkingStrategy == WhisperDecodingOptions::ChunkingStrategy::voiceActivity;
        // The operation holds the recognizer: dropping this handle meanwhile cannot free the model.
        return m_compute->run([recognizer = m_recognizer, samples = std::move(samples),
                               decoding = runtimeOptions(options), chunk] {
            std::vector<WhisperTranscriptionResult> results;
            for (const rw::WindowTranscript& window : recognizer->transcribe(samples, decoding, chunk))
                results.push_back({QString::fromStdString(window.text), QString::fromStdString(window.language)});
            // The program waits for the next dictation without the pass's scratch.
            kestrune::runtime::releaseScratch();
            return results;
        });
    }

private:
    std::shared_ptr<const rw::WhisperRecognizer> m_recognizer;
    RuntimeTokenizer m_tokenizer;
    std::shared_ptr<SerialExecutor> m_compute;
};

} // namespace

RuntimeWhisperRecognizerPackage::RuntimeWhisperRecognizerPackage(ModelLocator locate, QString voiceActivityModel)
    : m_locate(std::move(locate)), m_voiceActivityModel(std::move(voiceActivityModel))
{
}

RuntimeWhisperRecognizerPackage::ModelLocator RuntimeWhisperRecognizerPackage::fixedFile(QString path)
{
    return [path = std::move(path)](QString, ProgressHandler) -> Task<QString> {
        if (!QFileInfo(path).isFile())
            throw std::runtime_error("The speech model file does not exist: " + path.toStdString());
        co_return path;
    };
}

RuntimeWhisperRecognizerPackage::ModelLocator RuntimeWhisperRecognizerPackage::storedModels(ModelStore store)
{
    return [store = std::move(store)](QString variant, ProgressHandler progress) {
        return fetchStored(store, std::move(variant), std::move(progress));
    };
}

std::shared_ptr<WhisperRecognizerPackage> RuntimeWhisperRecognizerPackage::onStore(ModelStore store)
{
    const QString voiceActivity = store.path(ModelFile::voiceActivity());
    return std::make_shared<RuntimeWhisperRecognizerPackage>(storedModels(std::move(store)), voiceActivity);
}

Task<QString> RuntimeWhisperRecognizerPackage::download(QString variant, ProgressHandler progress)
{
    return m_locate(std::move(variant), std::move(progress));
}

Task<std::shared_ptr<WhisperRecognizer>> RuntimeWhisperRecognizerPackage::makeRecognizer(Configuration configuration)
{
    return m_compute->run([compute = m_compute, path = configuration.folder.toStdString(),
                           vad = m_voiceActivityModel.toStdString(),
                           prewarm = configuration.prewarm]() -> std::shared_ptr<WhisperRecognizer> {
        // Dictation multiplies on the fast path: the same tokens wherever the choice is clear, at
        // about half the encoder's time where the CPU has bfloat16 products.
        auto recognizer = std::make_shared<const rw::WhisperRecognizer>(path, vad, runtime::Precision::fast);
        if (prewarm)
            recognizer->prewarm();
        return std::make_shared<RuntimeRecognizer>(std::move(recognizer), compute);
    });
}

QString RuntimeWhisperRecognizerPackage::unsupportedOption(const WhisperDecodingOptions& options)
{
    if (options.task != WhisperDecodingOptions::Task::transcribe)
        return QStringLiteral("This speech model transcribes only; it does not translate.");
    if (!options.withoutTimestamps || options.wordTimestamps)
        return QStringLiteral("This speech model does not produce timestamps.");
    if (!options.skipSpecialTokens)
        return QStringLiteral("This speech model always leaves special tokens out of the text.");
    if (options.prefixTokens || options.suppressBlank || options.suppressTokens)
        return QStringLiteral("This speech model decodes only with its own token suppression and no prefix.");
    return {};
}

} // namespace kestrune::platform
