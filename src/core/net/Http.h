#pragma once

// HTTP requests as tasks, on the calling thread's QNetworkAccessManager (one per thread). A request
// made from a thread without a Qt event loop (a SerialExecutor) runs on the main thread; its
// result comes back to the caller's executor as usual.

#include "core/async/Task.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace kestrune {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // Longest time without any data moving before the request fails with HttpTimeoutError; zero
    // keeps Qt's default (none).
    std::chrono::milliseconds timeout{0};
};

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// A request that failed below HTTP: no status and body to hand over.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server did not answer (or stopped sending) within the request's time-out.
class HttpTimeoutError : public HttpError {
public:
    HttpTimeoutError() : HttpError("The request timed out.") { }
};

// Any other transport failure (refused, reset, closed mid-body, TLS, bad address); message() is
// the network layer's description.
class HttpTransportError : public HttpError {
public:
    explicit HttpTransportError(const QString& message) : HttpError(message.toStdString()), m_message(message) { }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// Sends the request and yields the response, whatever its status: mapping statuses to errors is
// the caller's business. Throws HttpTimeoutError, HttpTransportError, or CancellationError when
// the awaiting task is cancelled (the reply is aborted).
Task<HttpResponse> sendHttpRequest(HttpRequest request);

// Ends the calling thread's network use: deletes its network manager (requests still running fail
// with HttpTransportError) and lets Qt Network finish tearing down. A program calls it on the main
// thread at its end, before the application object goes.
void shutDownNetwork();

} // namespace kestrune
