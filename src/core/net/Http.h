#pragma once

// HTTP requests as tasks. Every request runs on the main thread's QNetworkAccessManager, whichever
// thread or executor awaits it (a SerialExecutor's worker included); the result comes back to the
// caller's executor as usual.

#include "core/async/Clock.h"
#include "core/async/Task.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace kestrune {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// Where a followed redirect pointed, with the headers it came with.
struct HttpRedirect {
    int statusCode = 0;
    QUrl from;
    HttpHeaders headers;
};

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;
    // The address that answered (the request's own unless a redirect was followed).
    QUrl url;
    // The redirects followed on the way, in order.
    QList<HttpRedirect> redirects;

    // The first header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// Takes the body of a response piece by piece, for bodies too large to hold in memory.
class HttpBodyReceiver {
public:
    virtual ~HttpBodyReceiver() = default;
    // The final response's status and headers (no body yet). True takes the body through
    // receive(); false leaves it to be collected in HttpResponse::body, within the usual limit.
    virtual bool accept(const HttpResponse& head) = 0;
    // The next piece of an accepted body. May throw: the request is aborted and the awaiting task
    // gets the exception.
    virtual void receive(QByteArrayView bytes) = 0;
};

struct HttpRequest {
    // A service's answer is text of a few kilobytes; anything near this is not one.
    static constexpr qint64 defaultMaxResponseBytes = 4 << 20;

    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // The whole exchange (connecting, sending, waiting, reading, following redirects) must end
    // within this time or fails with HttpTimeoutError; zero for no deadline.
    std::chrono::milliseconds timeout{0};
    // Longest time without any data moving before the request fails with HttpTimeoutError (for
    // downloads, which have no overall deadline); zero for none.
    std::chrono::milliseconds idleTimeout{0};
    // The clock of `timeout`; the system clock when none.
    Clock* clock = nullptr;
    // A collected body longer than this fails with HttpResponseTooLargeError.
    qint64 maxResponseBytes = defaultMaxResponseBytes;
    // Off, a 3xx is a response like any other. On, a redirect is followed (at most ten) to https
    // or to loopback http only, never from https to http, and the credential headers
    // (Authorization, Cookie, X-Api-Key, ...) are dropped once it leaves the request's origin. A
    // 301/302 of a POST and every 303 continue as a GET without a body.
    bool followRedirects = false;
    // When set, takes the final response's body (see HttpBodyReceiver); it must outlive the task.
    HttpBodyReceiver* receiver = nullptr;
};

// A request that failed below HTTP: no status and body to hand over.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exchange did not end within the request's time-out, or no data moved within its idle
// time-out.
class HttpTimeoutError : public HttpError {
public:
    HttpTimeoutError() : HttpError("The request timed out.") { }
};

// Any other transport failure (refused, reset, closed mid-body, TLS, bad address); message() is
// the network layer's description.
class HttpTransportError : public HttpError {
public:
    explicit HttpTransportError(const QString& message) : HttpError(message.toStdString()), message_(message) { }
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// The answer was longer than the request's maxResponseBytes; it was not read further.
class HttpResponseTooLargeError : public HttpError {
public:
    explicit HttpResponseTooLargeError(qint64 limit);
};

// A header name or value held a control character (a line break would start a header of its
// own); nothing was sent. Names the header, never its value.
class HttpInvalidHeaderError : public HttpError {
public:
    explicit HttpInvalidHeaderError(const QByteArray& name);
};

// A redirect that the request's rules do not allow (a downgrade to http, a loop, too many).
class HttpRedirectError : public HttpError {
public:
    using HttpError::HttpError;
};

// Sends the request and yields the response, whatever its status: mapping statuses to errors is
// the caller's business. Throws the errors above, or CancellationError when the awaiting task is
// cancelled (the reply is aborted).
Task<HttpResponse> sendHttpRequest(HttpRequest request);

namespace net {

// The first header of that name (case-insensitive), empty when absent.
QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name);

// Whether a header carries a credential that must not leave the origin it was meant for.
bool isCredentialHeader(const QByteArray& name);

// Same scheme, host and port.
bool isSameOrigin(const QUrl& a, const QUrl& b);

} // namespace net

} // namespace kestrune
