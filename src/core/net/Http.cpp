#include "core/net/Http.h"

#include "core/async/Signal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <memory>

namespace kestrune {

namespace {

// One per thread, as Qt requires, with the replies it owns. The main thread's goes with the
// application object, unless shutDownNetwork() ends it earlier; another thread's goes when that
// thread ends.
class ThreadNetwork {
public:
    ~ThreadNetwork() { delete manager.data(); }
    QPointer<QNetworkAccessManager> manager;
};
thread_local ThreadNetwork threadNetwork;

QNetworkAccessManager& networkAccessManager()
{
    QPointer<QNetworkAccessManager>& manager = threadNetwork.manager;
    if (!manager) {
        QObject* parent = QThread::currentThread() == QCoreApplication::instance()->thread()
            ? QCoreApplication::instance()
            : nullptr;
        manager = new QNetworkAccessManager(parent);
    }
    return *manager;
}

// The reply belongs to its network manager, which may delete it first (when the manager goes at
// exit); only a reply that still exists is handed back for deletion.
class ReplyHandle {
public:
    explicit ReplyHandle(QNetworkReply* reply) : m_reply(reply) { }
    ~ReplyHandle()
    {
        if (m_reply)
            m_reply->deleteLater();
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;

    QNetworkReply* get() const { return m_reply.data(); }
    QNetworkReply* operator->() const { return m_reply.data(); }

private:
    QPointer<QNetworkReply> m_reply;
};

bool isTransportError(QNetworkReply::NetworkError error, const QVariant& status)
{
    if (error == QNetworkReply::NoError)
        return false;
    // Qt reports an error status as an error of its own (404 as ContentNotFoundError, 400 as
    // ProtocolInvalidOperationError, ...) although the whole response arrived: that is a response
    // here. Connection errors (codes below 100) are failures whatever the status line said.
    return !(status.isValid() && status.toInt() >= 400 && error >= 100);
}

} // namespace

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

Task<HttpResponse> sendHttpRequest(HttpRequest request)
{
    if (!hasQtEventLoop())
        co_await resumeOnMainThread();
    checkCancellation();

    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    if (request.timeout.count() > 0)
        networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));

    // A body-less GET or DELETE goes without one (Qt would add "Content-Length: 0"); an empty POST
    // keeps its zero length, which some servers require.
    const bool sendsBody = !request.body.isEmpty() || request.method == "POST" || request.method == "PUT"
        || request.method == "PATCH";
    const ReplyHandle reply(
        sendsBody ? networkAccessManager().sendCustomRequest(networkRequest, request.method, request.body)
                  : networkAccessManager().sendCustomRequest(networkRequest, request.method));
    if (!reply->isFinished()) {
        try {
            co_await nextSignal(reply.get(), &QNetworkReply::finished);
        } catch (const CancellationError&) {
            if (reply.get())
                reply->abort();
            throw;
        } catch (const SignalSenderDestroyedError&) {
            // The manager, and the reply with it, went away (the program is ending).
            throw HttpTransportError(QStringLiteral("The network connection was shut down."));
        }
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Only our own abort (above) and the transfer time-out cancel a reply.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw HttpTimeoutError();
    if (isTransportError(error, status))
        throw HttpTransportError(reply->errorString());

    HttpResponse response;
    response.statusCode = status.toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    co_return response;
}

void shutDownNetwork()
{
    delete threadNetwork.manager.data();
    // Qt Network hands its last objects to the event loop for deletion; let them go now, while the
    // application object still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace kestrune
