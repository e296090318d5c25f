#include "core/cloud/KestruneCloudClient.h"

#include "core/async/Executor.h"
#include "core/cloud/CloudError.h"
#include "core/net/Http.h"
#include "core/net/ServiceSupport.h"
#include "core/refinement/Characters.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <chrono>
#include <cmath>

namespace kestrune {

namespace {

constexpr std::chrono::seconds requestTimeout{20};

std::optional<QString> string(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// A text member made fit to show: no control characters, and not the token should the server echo
// it.
QString shownText(const QJsonObject& object, const QString& key, const QString& fallback, const QString& token)
{
    return removingControlCharacters(net::redacted(string(object, key).value_or(fallback), token));
}

// Sends and returns the answer's JSON object (an empty one when it is not an object). `token` is
// the session token the request carries, if any.
Task<QJsonObject> send(HttpRequest request, QString token)
{
    request.timeout = requestTimeout;
    HttpResponse response;
    try {
        response = co_await sendHttpRequest(std::move(request));
    } catch (const HttpResponseTooLargeError&) {
        throw CloudError::malformedResponse();
    } catch (const HttpError& error) {
        throw CloudError::network(QString::fromUtf8(error.what()));
    }
    const QJsonObject json = net::parseJSONObject(response.body).value_or(QJsonObject());
    if (response.statusCode >= 200 && response.statusCode <= 299)
        co_return json;
    if (response.statusCode == 402)
        throw CloudError::noSubscription(shownText(json, QStringLiteral("status"), QStringLiteral("none"), token));
    throw CloudError::http(response.statusCode, shownText(json, QStringLiteral("error"), QString(), token));
}

// A secret from the service, without surrounding white space; none when it could not go into a
// header.
std::optional<QString> usableSecret(const std::optional<QString>& secret)
{
    if (!secret)
        return std::nullopt;
    QString trimmed = secret->trimmed();
    return net::isUsableSecret(trimmed) ? std::optional(std::move(trimmed)) : std::nullopt;
}

// A whole number in range; 0 for anything else.
qint64 integer(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (number != std::trunc(number) || std::abs(number) > 9007199254740992.0)
        return 0;
    return qint64(number);
}

// The cloud client lives on the main thread; after a wait it may be gone.
void ensureAlive(const QPointer<KestruneCloudClient>& client)
{
    if (!client)
        throw CancellationError();
}

} // namespace

bool KestruneCloudClient::Account::isActive() const
{
    return status == u"active" || status == u"trialing" || status == u"past_due";
}

QString KestruneCloudClient::defaultBaseURL()
{
    return QStringLiteral(KESTRUNE_CLOUD_API_ORIGIN);
}

KestruneCloudClient::KestruneCloudClient(const QString& baseURL, std::shared_ptr<CloudTokenStoring> tokenStore,
                                         QObject* parent)
    : QObject(parent), m_baseURL(net::removingOneTrailingSlash(baseURL)), m_tokenStore(std::move(tokenStore))
{
}

bool KestruneCloudClient::isSignedIn() const
{
    const std::optional<QString> token = m_tokenStore->token();
    return token && !token->isEmpty();
}

void KestruneCloudClient::signOut()
{
    m_tokenStore->setToken(std::nullopt);
    if (m_credentials) {
        m_credentials.reset();
        emit credentialsChanged();
    }
    if (m_account) {
        m_account.reset();
        emit accountChanged();
    }
}

Task<QJsonObject> KestruneCloudClient::post(const QString& path, QJsonObject body, bool authorized)
{
    co_await resumeOnMainThread();
    const std::optional<QUrl> url = net::endpointURL(m_baseURL + path);
    if (!url)
        throw CloudError::malformedResponse();
    HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = net::serialize(body);
    if (authorized) {
        const std::optional<QString> token = usableSecret(m_tokenStore->token());
        if (!token)
            throw CloudError::notSignedIn();
        request.headers.append({"Authorization", "Bearer " + token->toUtf8()});
        co_return co_await send(std::move(request), *token);
    }
    co_return co_await send(std::move(request), QString());
}

Task<QJsonObject> KestruneCloudClient::get(const QString& path)
{
    co_await resumeOnMainThread();
    const std::optional<QString> token = usableSecret(m_tokenStore->token());
    if (!token)
        throw CloudError::notSignedIn();
    const std::optional<QUrl> url = net::endpointURL(m_baseURL + path);
    if (!url)
        throw CloudError::malformedResponse();
    HttpRequest request;
    request.url = *url;
    request.headers = {{"Authorization", "Bearer " + token->toUtf8()}};
    co_return co_await send(std::move(request), *token);
}

// (String literals stay out of co_await expressions: GCC 12 miscompiles them there.)
Task<> KestruneCloudClient::requestEmailCode(QString email)
{
    const QString path = QStringLiteral("/v1/auth/email");
    QJsonObject body{{QStringLiteral("email"), email}};
    co_await post(path, std::move(body), false);
}

Task<> KestruneCloudClient::verifyEmailCode(QString email, QString code)
{
    QPointer<KestruneCloudClient> self(this);
    const QString path = QStringLiteral("/v1/auth/email/verify");
    QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("code"), code}};
    const QJsonObject answer = co_await post(path, std::move(body), false);
    co_await resumeOnMainThread();
    ensureAlive(self);
    const std::optional<QString> token = usableSecret(string(answer, QStringLiteral("token")));
    if (!token || token->isEmpty())
        throw CloudError::malformedResponse();
    m_tokenStore->setToken(*token);
}

Task<KestruneCloudClient::Account> KestruneCloudClient::refreshAccount()
{
    QPointer<KestruneCloudClient> self(this);
    const QString path = QStringLiteral("/v1/me");
    const QJsonObject answer = co_await get(path);
    co_await resumeOnMainThread();
    ensureAlive(self);
    const QJsonObject usage = answer.value(QStringLiteral("usage")).toObject();
    const std::optional<QString> email = string(answer, QStringLiteral("email"));
    Account account{email ? std::optional(removingControlCharacters(*email)) : std::nullopt,
                    removingControlCharacters(string(answer, QStringLiteral("status")).value_or(QStringLiteral("none"))),
                    integer(usage, QStringLiteral("usedSeconds")), integer(usage, QStringLiteral("limitSeconds"))};
    setAccount(account);
    co_return account;
}

Task<CloudCredentials> KestruneCloudClient::refreshCredentials()
{
    QPointer<KestruneCloudClient> self(this);
    const QString path = QStringLiteral("/v1/keys");
    const QJsonObject answer = co_await get(path);
    co_await resumeOnMainThread();
    ensureAlive(self);
    const QJsonObject cleanup = answer.value(QStringLiteral("cleanup")).toObject();
    const std::optional<QString> baseURL = string(cleanup, QStringLiteral("baseURL"));
    const std::optional<QString> model = string(cleanup, QStringLiteral("model"));
    const std::optional<QString> key = usableSecret(string(cleanup, QStringLiteral("key")));
    // The key goes wherever the address points: only https, or http to this machine for testing.
    if (!baseURL || !model || !key || !net::isSafeToOpen(QUrl(*baseURL, QUrl::StrictMode)))
        throw CloudError::malformedResponse();
    const CloudCredentials credentials{{*baseURL, *model, *key}};
    setCredentials(credentials);
    co_return credentials;
}

Task<QUrl> KestruneCloudClient::billingPage(const QString& path, QJsonObject body)
{
    const QJsonObject answer = co_await post(path, std::move(body), true);
    const std::optional<QString> text = string(answer, QStringLiteral("url"));
    const QUrl url = text ? QUrl(*text, QUrl::StrictMode) : QUrl();
    // The address is opened in the browser: only https, or http to this machine for testing.
    if (!net::isSafeToOpen(url))
        throw CloudError::malformedResponse();
    co_return url;
}

Task<QUrl> KestruneCloudClient::checkoutURL(bool annual)
{
    return billingPage(QStringLiteral("/v1/billing/checkout"),
                       {{QStringLiteral("interval"), annual ? QStringLiteral("annual") : QStringLiteral("monthly")}});
}

Task<QUrl> KestruneCloudClient::portalURL()
{
    return billingPage(QStringLiteral("/v1/billing/portal"), QJsonObject());
}

void KestruneCloudClient::setAccount(const Account& account)
{
    if (m_account == account)
        return;
    m_account = account;
    emit accountChanged();
}

void KestruneCloudClient::setCredentials(const CloudCredentials& credentials)
{
    if (m_credentials == credentials)
        return;
    m_credentials = credentials;
    emit credentialsChanged();
}

} // namespace kestrune
