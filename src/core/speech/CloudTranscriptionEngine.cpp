#include "core/speech/CloudTranscriptionEngine.h"

#include "core/contracts/SampleRate.h"
#include "core/contracts/TranscriptionError.h"
#include "core/net/ServiceSupport.h"
#include "core/speech/TranscriptionRequest.h"

#include <array>
#include <charconv>

namespace kestrune {

namespace {

// Every character but the unreserved ones is escaped, so "&", "=", "+" and "#" in a hint cannot
// change the query's meaning.
QByteArray queryComponent(const QString& text)
{
    return QUrl::toPercentEncoding(text);
}

Task<QString> transcribeWith(std::shared_ptr<const CloudTranscriptionEngine::Configuration> configuration,
                             std::vector<float> samples, std::optional<QString> prompt)
{
    if (samples.empty())
        co_return QString();
    if (!net::isUsableSecret(configuration->sessionToken))
        throw TranscriptionError::failed(
            QStringLiteral("The Kestrune Cloud session token holds a control character; sign in again"));
    std::optional<QByteArray> audio;
    if (configuration->aacEncoder)
        audio = configuration->aacEncoder->encode(samples, whisperSampleRate);
    if (!audio)
        throw TranscriptionError::failed(QStringLiteral("Could not encode audio for upload"));

    const QString invalid = QStringLiteral("Invalid transcription endpoint: ") + configuration->baseURL;
    std::optional<QUrl> url = net::endpointURL(configuration->baseURL + QStringLiteral("/v1/transcribe"));
    if (!url)
        throw TranscriptionError::failed(invalid);
    QByteArray query = "durationSeconds="
        + queryComponent(CloudTranscriptionEngine::durationText(double(samples.size()) / whisperSampleRate));
    if (configuration->language)
        query += "&language=" + queryComponent(*configuration->language);
    if (prompt && !prompt->isEmpty())
        query += "&prompt=" + queryComponent(*prompt);
    url->setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url->isValid())
        throw TranscriptionError::failed(invalid);

    HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.timeout = net::timeoutFromSeconds(configuration->timeoutSeconds);
    request.clock = configuration->clock;
    request.headers = {{"Authorization", "Bearer " + configuration->sessionToken.toUtf8()},
                       {"Content-Type", "audio/mp4"}};
    request.body = std::move(*audio);

    TranscriptionServiceTexts texts{
        QStringLiteral("Kestrune Cloud timed out"), QStringLiteral("Kestrune Cloud HTTP "),
        QStringLiteral("Unexpected response from Kestrune Cloud"), [](int status) -> std::optional<QString> {
            if (status == 402)
                return QStringLiteral("Kestrune Cloud subscription is not active");
            if (status == 429)
                return QStringLiteral("Kestrune Cloud monthly limit reached");
            return std::nullopt;
        }};
    co_return co_await sendTranscriptionRequest(std::move(request), std::move(texts), configuration->sessionToken);
}

} // namespace

CloudTranscriptionEngine::CloudTranscriptionEngine(Configuration configuration)
{
    configuration.baseURL = net::removingOneTrailingSlash(configuration.baseURL);
    m_configuration = std::make_shared<const Configuration>(std::move(configuration));
}

Task<> CloudTranscriptionEngine::prepare()
{
    co_return;
}

Task<QString> CloudTranscriptionEngine::transcribe(std::vector<float> samples, std::optional<QString> prompt)
{
    return m_executor.run([configuration = m_configuration, samples = std::move(samples),
                           prompt = std::move(prompt)]() mutable {
        return transcribeWith(configuration, std::move(samples), std::move(prompt));
    });
}

QString CloudTranscriptionEngine::durationText(double seconds)
{
    std::array<char, 64> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds);
    QString text = QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace kestrune
