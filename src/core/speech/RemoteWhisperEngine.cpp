#include "core/speech/RemoteWhisperEngine.h"

#include "core/contracts/SampleRate.h"
#include "core/contracts/TranscriptionError.h"
#include "core/log/Log.h"
#include "core/net/ServiceSupport.h"
#include "core/speech/TranscriptionRequest.h"
#include "core/speech/WAVEncoder.h"

#include <QUuid>

namespace kestrune {

namespace {

std::optional<QUrl> transcriptionEndpoint(const QString& baseURL)
{
    return net::endpointURL(baseURL + QStringLiteral("/audio/transcriptions"));
}

void requireUsableKey(const QString& apiKey)
{
    if (!net::isUsableSecret(apiKey))
        throw TranscriptionError::failed(
            QStringLiteral("The API key for the transcription service holds a control character; enter it again"));
}

struct EncodedAudio {
    QByteArray bytes;
    AudioUploadFormat format;
};

EncodedAudio encodeForUpload(const RemoteWhisperEngine::Configuration& configuration,
                             const std::vector<float>& samples)
{
    if (configuration.uploadFormat == AudioUploadFormat::m4a) {
        std::optional<QByteArray> aac;
        if (configuration.aacEncoder)
            aac = configuration.aacEncoder->encode(samples, whisperSampleRate);
        if (aac)
            return {std::move(*aac), AudioUploadFormat::m4a};
        log::error(log::Category::audio, "AAC encoding failed — falling back to WAV upload");
    }
    return {WAVEncoder::encode(samples, int(whisperSampleRate)), AudioUploadFormat::wav};
}

Task<QString> transcribeWith(std::shared_ptr<const RemoteWhisperEngine::Configuration> configuration,
                             std::vector<float> samples, std::optional<QString> prompt)
{
    if (samples.empty())
        co_return QString();
    requireUsableKey(configuration->apiKey);
    const std::optional<QUrl> url = transcriptionEndpoint(configuration->baseURL);
    if (!url)
        throw TranscriptionError::failed(QStringLiteral("Invalid transcription endpoint: ") + configuration->baseURL);

    const QByteArray boundary = "kestrune-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
    QList<std::pair<QString, QString>> fields{{QStringLiteral("model"), configuration->model},
                                              {QStringLiteral("response_format"), QStringLiteral("json")}};
    if (configuration->language)
        fields.append({QStringLiteral("language"), *configuration->language});
    if (prompt && !prompt->isEmpty())
        fields.append({QStringLiteral("prompt"), *prompt});

    const EncodedAudio audio = encodeForUpload(*configuration, samples);
    const bool isWAV = audio.format == AudioUploadFormat::wav;
    const QString filename = isWAV ? QStringLiteral("audio.wav") : QStringLiteral("audio.m4a");
    const QString contentType = isWAV ? QStringLiteral("audio/wav") : QStringLiteral("audio/mp4");

    HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.timeout = net::timeoutFromSeconds(configuration->timeoutSeconds);
    request.clock = configuration->clock;
    request.headers = {{"Authorization", "Bearer " + configuration->apiKey.toUtf8()},
                       {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    request.body = RemoteWhisperEngine::multipartBody(boundary, fields, audio.bytes, filename, contentType);

    TranscriptionServiceTexts texts{QStringLiteral("Transcription service timed out"), QStringLiteral("HTTP "),
                                    QStringLiteral("Unexpected response from the transcription service"), {}};
    co_return co_await sendTranscriptionRequest(std::move(request), std::move(texts), configuration->apiKey);
}

} // namespace

RemoteWhisperEngine::RemoteWhisperEngine(Configuration configuration)
{
    configuration.baseURL = net::removingOneTrailingSlash(configuration.baseURL);
    m_configuration = std::make_shared<const Configuration>(std::move(configuration));
}

Task<> RemoteWhisperEngine::prepare()
{
    // The checks touch only immutable fields; the worker keeps the engine's calls in order.
    return m_executor.run([configuration = m_configuration] {
        if (configuration->apiKey.isEmpty())
            throw TranscriptionError::failed(QStringLiteral("No API key for the transcription service"));
        requireUsableKey(configuration->apiKey);
        if (configuration->model.isEmpty())
            throw TranscriptionError::failed(QStringLiteral("No transcription model selected"));
        if (!transcriptionEndpoint(configuration->baseURL))
            throw TranscriptionError::failed(QStringLiteral("Invalid transcription endpoint: ") + configuration->baseURL);
    });
}

Task<QString> RemoteWhisperEngine::transcribe(std::vector<float> samples, std::optional<QString> prompt)
{
    // The operation holds the configuration, not the engine: it may outlive a replaced engine.
    return m_executor.run([configuration = m_configuration, samples = std::move(samples),
                           prompt = std::move(prompt)]() mutable {
        return transcribeWith(configuration, std::move(samples), std::move(prompt));
    });
}

QByteArray RemoteWhisperEngine::multipartBody(const QByteArray& boundary,
                                              const QList<std::pair<QString, QString>>& fields,
                                              const QByteArray& audio, const QString& filename,
                                              const QString& contentType)
{
    QByteArray body;
    body.reserve(audio.size() + 256 * (fields.size() + 2));
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
        body += value.toUtf8() + "\r\n";
    }
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename.toUtf8() + "\"\r\n";
    body += "Content-Type: " + contentType.toUtf8() + "\r\n\r\n";
    body += audio;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

} // namespace kestrune
