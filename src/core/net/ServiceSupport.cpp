#include "core/net/ServiceSupport.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace kestrune::net {

QString removingOneTrailingSlash(const QString& baseURL)
{
    return baseURL.endsWith(u'/') ? baseURL.chopped(1) : baseURL;
}

std::optional<QUrl> endpointURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() != u"https" && url.scheme() != u"http")
        return std::nullopt;
    return url;
}

QString decodeUTF8OrEmpty(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

std::optional<QJsonObject> parseJSONObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray serialize(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::chrono::milliseconds timeoutFromSeconds(double seconds)
{
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

bool isSafeToOpen(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    if (url.scheme() != u"http")
        return false;
    const QString host = url.host();
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isUsableSecret(const QString& secret)
{
    return std::none_of(secret.cbegin(), secret.cend(), [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
    });
}

QString redacted(QString text, const QString& secret)
{
    // A key of a few characters is a placeholder for a local server ("none", "x"), not a secret;
    // replacing it would mangle every word that contains it.
    constexpr qsizetype shortestSecret = 8;
    if (secret.size() < shortestSecret)
        return text;
    return text.replace(secret, QStringLiteral("[redacted]"));
}

} // namespace kestrune::net
