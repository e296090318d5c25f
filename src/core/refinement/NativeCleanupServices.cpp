#include "core/refinement/NativeCleanupServices.h"

#include "core/net/ServiceSupport.h"
#include "core/refinement/CleanupError.h"
#include "core/refinement/CleanupRequest.h"

namespace kestrune {

namespace {

QString anthropicText(const QByteArray& body)
{
    const std::optional<QJsonObject> json = net::parseJSONObject(body);
    return json ? cleanup::joinedTexts(json->value(QStringLiteral("content")).toArray()) : QString();
}

QString geminiText(const QByteArray& body)
{
    const std::optional<QJsonObject> json = net::parseJSONObject(body);
    if (!json)
        return {};
    const QJsonArray candidates = json->value(QStringLiteral("candidates")).toArray();
    if (candidates.isEmpty())
        return {};
    return cleanup::joinedTexts(candidates.first()
                                    .toObject()
                                    .value(QStringLiteral("content"))
                                    .toObject()
                                    .value(QStringLiteral("parts"))
                                    .toArray());
}

// The request is complete before the first suspension; the coroutine holds nothing of the service.
Task<QString> sendAndExtract(HttpRequest request, QString apiKey, QString (*extract)(const QByteArray&))
{
    const QByteArray answer = co_await cleanup::send(std::move(request), std::move(apiKey));
    co_return cleanup::requireText(extract(answer));
}

} // namespace

HostedCleanupService::HostedCleanupService(QString apiKey, QString model, double timeoutSeconds,
                                           const QString& baseURL, Clock* clock)
    : m_apiKey(std::move(apiKey))
    , m_model(std::move(model))
    , m_timeoutSeconds(timeoutSeconds)
    , m_baseURL(net::removingOneTrailingSlash(baseURL))
    , m_clock(clock)
{
}

AnthropicCleanupService::AnthropicCleanupService(QString apiKey, QString model, double timeoutSeconds, QString baseURL,
                                                 Clock* clock)
    : HostedCleanupService(std::move(apiKey), model.isEmpty() ? defaultModel : std::move(model),
                           timeoutSeconds, baseURL, clock)
{
}

Task<QString> AnthropicCleanupService::clean(QString text, const TermDictionary& dictionary)
{
    const QString input = cleanup::trimmed(text);
    if (input.isEmpty())
        co_return QString();
    if (m_apiKey.isEmpty())
        throw CleanupError::missingAPIKey();
    const std::optional<QUrl> url = net::endpointURL(m_baseURL + QStringLiteral("/messages"));
    if (!url)
        throw CleanupError::invalidEndpoint(m_baseURL);
    cleanup::requireUsableKey(m_apiKey);
    const cleanup::Prompt prompt = cleanup::prompt(input, dictionary);
    const QJsonObject body{
        {QStringLiteral("model"), m_model},
        {QStringLiteral("max_tokens"), cleanup::maxOutputTokens(input)},
        {QStringLiteral("temperature"), 0},
        {QStringLiteral("system"), prompt.system},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt.user}}}},
    };
    HttpHeaders headers{{"Content-Type", "application/json"},
                        {"x-api-key", m_apiKey.toUtf8()},
                        {"anthropic-version", "2023-06-01"}};
    HttpRequest request = cleanup::jsonRequest(*url, std::move(headers), body, m_timeoutSeconds, m_clock);
    co_return co_await sendAndExtract(std::move(request), m_apiKey, &anthropicText);
}

GeminiCleanupService::GeminiCleanupService(QString apiKey, QString model, double timeoutSeconds, QString baseURL,
                                           Clock* clock)
    : HostedCleanupService(std::move(apiKey), std::move(model), timeoutSeconds, baseURL, clock)
{
}

Task<QString> GeminiCleanupService::clean(QString text, const TermDictionary& dictionary)
{
    const QString input = cleanup::trimmed(text);
    if (input.isEmpty())
        co_return QString();
    if (m_apiKey.isEmpty())
        throw CleanupError::missingAPIKey();
    // The model becomes one path segment: every reserved character is escaped, and a name that is
    // not valid text cannot be placed at all.
    const QString address = m_baseURL + QStringLiteral("/models/")
        + QString::fromLatin1(QUrl::toPercentEncoding(m_model)) + QStringLiteral(":generateContent");
    const std::optional<QUrl> url = m_model.isValidUtf16() ? net::endpointURL(address) : std::nullopt;
    if (!url)
        throw CleanupError::invalidEndpoint(m_baseURL);
    cleanup::requireUsableKey(m_apiKey);
    const cleanup::Prompt prompt = cleanup::prompt(input, dictionary);
    const QJsonObject body{
        {QStringLiteral("systemInstruction"),
         QJsonObject{{QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), prompt.system}}}}}},
        {QStringLiteral("contents"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), prompt.user}}}}}}},
        {QStringLiteral("generationConfig"),
         QJsonObject{{QStringLiteral("temperature"), 0},
                     {QStringLiteral("candidateCount"), 1},
                     {QStringLiteral("maxOutputTokens"), cleanup::maxOutputTokens(input)}}},
    };
    HttpHeaders headers{{"Content-Type", "application/json"}, {"x-goog-api-key", m_apiKey.toUtf8()}};
    HttpRequest request = cleanup::jsonRequest(*url, std::move(headers), body, m_timeoutSeconds, m_clock);
    co_return co_await sendAndExtract(std::move(request), m_apiKey, &geminiText);
}

} // namespace kestrune
