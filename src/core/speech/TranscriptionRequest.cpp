#include "core/speech/TranscriptionRequest.h"

#include "core/contracts/TranscriptionError.h"
#include "core/net/ServiceSupport.h"
#include "core/refinement/Characters.h"
#include "core/speech/TranscriptNormalization.h"

#include <QJsonValue>

namespace kestrune {

Task<QString> sendTranscriptionRequest(HttpRequest request, TranscriptionServiceTexts texts, QString secret)
{
    HttpResponse response;
    try {
        response = co_await sendHttpRequest(std::move(request));
    } catch (const HttpTimeoutError&) {
        throw TranscriptionError::failed(texts.timedOut);
    } catch (const HttpResponseTooLargeError& error) {
        throw TranscriptionError::failed(QString::fromUtf8(error.what()));
    }
    if (response.statusCode < 200 || response.statusCode > 299) {
        if (texts.messageForStatus) {
            if (const std::optional<QString> message = texts.messageForStatus(response.statusCode))
                throw TranscriptionError::failed(*message);
        }
        // Redacted before the cut, which could otherwise leave part of an echoed key.
        const QString bodyText = removingControlCharacters(net::redacted(net::decodeUTF8OrEmpty(response.body), secret));
        throw TranscriptionError::failed(texts.httpPrefix + QString::number(response.statusCode) + QStringLiteral(": ")
                                         + firstCharacters(bodyText, 200));
    }
    const std::optional<QJsonObject> json = net::parseJSONObject(response.body);
    if (!json || !json->value(QStringLiteral("text")).isString())
        throw TranscriptionError::failed(texts.unexpectedResponse);
    co_return normalizeTranscript(json->value(QStringLiteral("text")).toString());
}

} // namespace kestrune
