#include "core/refinement/OpenAICompatibleCleanupService.h"

#include "core/net/ServiceSupport.h"
#include "core/refinement/CleanupError.h"
#include "core/refinement/CleanupRequest.h"

namespace kestrune {

namespace {

QString extractText(const QByteArray& body)
{
    const std::optional<QJsonObject> json = net::parseJSONObject(body);
    if (!json)
        return {};
    const QJsonArray choices = json->value(QStringLiteral("choices")).toArray();
    if (choices.isEmpty())
        return {};
    const QJsonValue content =
        choices.first().toObject().value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    if (content.isString())
        return content.toString();
    return cleanup::joinedTexts(content.toArray());
}

// A copy of the configuration lives in the coroutine: the service may be gone before it ends.
Task<QString> cleanWith(OpenAICompatibleCleanupService::Configuration configuration,
                        cleanup::Prompt prompt)
{
    HttpHeaders headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + configuration.apiKey.toUtf8()}};
    if (configuration.refererHeader)
        headers.append({"HTTP-Referer", configuration.refererHeader->toUtf8()});
    if (configuration.titleHeader)
        headers.append({"X-Title", configuration.titleHeader->toUtf8()});
    const std::optional<QUrl> url = net::endpointURL(configuration.baseURL + QStringLiteral("/chat/completions"));
    const QJsonObject body{
        {QStringLiteral("model"), configuration.model},
        {QStringLiteral("temperature"), 0},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), prompt.system}},
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt.user}}}},
    };
    HttpRequest request =
        cleanup::jsonRequest(*url, std::move(headers), body, configuration.timeoutSeconds, configuration.clock);
    const QByteArray answer = co_await cleanup::send(std::move(request), configuration.apiKey);
    co_return cleanup::requireText(extractText(answer));
}

} // namespace

OpenAICompatibleCleanupService::OpenAICompatibleCleanupService(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    m_configuration.baseURL = net::removingOneTrailingSlash(m_configuration.baseURL);
}

Task<QString> OpenAICompatibleCleanupService::clean(QString text, const TermDictionary& dictionary)
{
    const QString input = cleanup::trimmed(text);
    if (input.isEmpty())
        co_return QString();
    if (m_configuration.apiKey.isEmpty())
        throw CleanupError::missingAPIKey();
    if (m_configuration.model.isEmpty())
        throw CleanupError::missingModel();
    if (!net::endpointURL(m_configuration.baseURL + QStringLiteral("/chat/completions")))
        throw CleanupError::invalidEndpoint(m_configuration.baseURL);
    cleanup::requireUsableKey(m_configuration.apiKey);
    co_return co_await cleanWith(m_configuration, cleanup::prompt(input, dictionary));
}

} // namespace kestrune
