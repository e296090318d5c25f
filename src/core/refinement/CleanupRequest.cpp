#include "core/refinement/CleanupRequest.h"

#include "core/net/ServiceSupport.h"
#include "core/refinement/Characters.h"
#include "core/refinement/CleanupError.h"
#include "core/refinement/CleanupPrompt.h"
#include "core/refinement/TermDictionary.h"

#include <QJsonValue>

namespace kestrune::cleanup {

QString trimmed(const QString& text)
{
    return text.trimmed();
}

Prompt prompt(const QString& trimmedText, const TermDictionary& dictionary)
{
    return {CleanupPrompt::systemInstruction(dictionary.cleanupHint()), CleanupPrompt::userMessage(trimmedText)};
}

int maxOutputTokens(const QString& trimmedText)
{
    const qsizetype count = characterCount(trimmedText);
    return count < 2048 ? 1024 : int(count / 2);
}

InvalidSecretError::InvalidSecretError()
    : Error(QStringLiteral("The API key for the cleanup provider holds a control character; enter it again"))
{
}

void requireUsableKey(const QString& apiKey)
{
    if (!net::isUsableSecret(apiKey))
        throw InvalidSecretError();
}

HttpRequest jsonRequest(const QUrl& url, HttpHeaders headers, const QJsonObject& body, double timeoutSeconds,
                        Clock* clock)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    request.body = net::serialize(body);
    request.timeout = net::timeoutFromSeconds(timeoutSeconds);
    request.clock = clock;
    return request;
}

Task<QByteArray> send(HttpRequest request, QString apiKey)
{
    HttpResponse response;
    try {
        response = co_await sendHttpRequest(std::move(request));
    } catch (const HttpTimeoutError&) {
        throw CleanupError::timedOut();
    }
    if (response.statusCode < 200 || response.statusCode > 299)
        throw CleanupError::http(response.statusCode,
                                 removingControlCharacters(net::redacted(net::decodeUTF8OrEmpty(response.body), apiKey)));
    co_return response.body;
}

QString joinedTexts(const QJsonArray& array)
{
    QString text;
    for (const QJsonValue& element : array) {
        const QJsonValue part = element.toObject().value(QStringLiteral("text"));
        if (part.isString())
            text += part.toString();
    }
    return text;
}

QString requireText(const QString& text)
{
    const QString result = trimmed(removingControlCharacters(text));
    if (result.isEmpty())
        throw CleanupError::emptyResponse();
    return result;
}

} // namespace kestrune::cleanup
