#include "platform/speech/RuntimeWhisperRecognizer.h"

#include "core/catalog/OnDeviceModel.h"
#include "core/history/PrivateFiles.h"
#include "runtime/whisper/WhisperRecognizer.h"

#include <QFileInfo>

#include <stdexcept>

namespace kestrune::platform {

namespace {

using runtime::whisper::DecodingOptions;
namespace rw = runtime::whisper;

const QString voiceActivityFolder = QStringLiteral("sileroVAD");
const QString voiceActivityFile = QStringLiteral("ggml-silero-v6.2.0.bin");

QString modelsDirectory()
{
    return applicationDataDirectory() + QStringLiteral("/models/");
}

// The name of a model's folder: its case name.
QString caseName(OnDeviceModel model)
{
    switch (model) {
    case OnDeviceModel::baseEN: return QStringLiteral("baseEN");
    case OnDeviceModel::smallEN: return QStringLiteral("smallEN");
    case OnDeviceModel::distilLargeV3Turbo: return QStringLiteral("distilLargeV3Turbo");
    case OnDeviceModel::largeV3Turbo: return QStringLiteral("largeV3Turbo");
    case OnDeviceModel::parakeetTDT06BV3: return QStringLiteral("parakeetTDT06BV3");
    }
    return {};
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

RuntimeWhisperRecognizerPackage::ModelLocator RuntimeWhisperRecognizerPackage::storedModels()
{
    return [](QString variant, ProgressHandler progress) -> Task<QString> {
        const std::optional<OnDeviceModel> model = OnDeviceModel::fromRawValue(variant);
        if (!model)
            throw std::invalid_argument("Unknown Whisper model: " + variant.toStdString());
        const QString path = modelsDirectory() + caseName(*model) + u'/' + model->modelFileName();
        if (!QFileInfo(path).isFile())
            throw std::runtime_error("The speech model file does not exist: " + path.toStdString());
        if (progress)
            progress(1.0);
        co_return path;
    };
}

QString RuntimeWhisperRecognizerPackage::storedVoiceActivityModel()
{
    return modelsDirectory() + voiceActivityFolder + u'/' + voiceActivityFile;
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
        auto recognizer = std::make_shared<const rw::WhisperRecognizer>(path, vad);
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
