#include "core/net/Http.h"

#include "core/async/Signal.h"
#include "core/net/HttpExchange.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

#include <array>
#include <memory>

namespace kestrune {

namespace {

// The main thread's; it goes with the application object.
QNetworkAccessManager& networkAccessManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

QByteArray HttpResponse::header(const QByteArray& name) const
{
    return net::headerValue(headers, name);
}

HttpResponseTooLargeError::HttpResponseTooLargeError(qint64 limit)
    : HttpError("The server's answer is larger than "
                + (limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB." : std::to_string(limit) + " bytes."))
{
}

HttpInvalidHeaderError::HttpInvalidHeaderError(const QByteArray& name)
    : HttpError("The " + QByteArray(name).replace('\r', ' ').replace('\n', ' ').toStdString()
                + " header holds a control character such as a line break; the request was not sent.")
{
}

Task<HttpResponse> sendHttpRequest(HttpRequest request)
{
    // The exchange, its reply and its deadline's wake-ups (which the system clock delivers there)
    // all stay on the main thread.
    co_await resumeOnMainThread();
    checkCancellation();

    const std::unique_ptr<net::HttpExchange, DeleteLater> exchange(
        new net::HttpExchange(std::move(request), networkAccessManager()));
    exchange->start();
    if (!exchange->isDone()) {
        try {
            co_await nextSignal(exchange.get(), &net::HttpExchange::done);
        } catch (const CancellationError&) {
            exchange->cancel();
            throw;
        }
    }
    co_return exchange->result();
}

namespace net {

QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool isCredentialHeader(const QByteArray& name)
{
    static constexpr std::array<const char*, 5> credentials{"Authorization", "Proxy-Authorization", "Cookie",
                                                             "X-Api-Key", "X-Goog-Api-Key"};
    for (const char* credential : credentials) {
        if (name.compare(credential, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isSameOrigin(const QUrl& a, const QUrl& b)
{
    const auto defaultPort = [](const QUrl& url) { return url.scheme() == u"https" ? 443 : 80; };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

} // namespace net

} // namespace kestrune
