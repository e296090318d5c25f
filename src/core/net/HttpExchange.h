#pragma once

// One HTTP exchange on a QNetworkAccessManager: the request, the redirects it follows by its own
// rules, its deadline and its size limit. Used by sendHttpRequest(); lives on the manager's thread.

#include "core/net/Http.h"

#include <QObject>
#include <QPointer>

#include <exception>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrune::net {

class HttpExchange : public QObject {
    Q_OBJECT

public:
    HttpExchange(HttpRequest request, QNetworkAccessManager& manager);
    ~HttpExchange() override;

    // Sends the request; done() follows (possibly before start() returns: see isDone()).
    void start();
    // Aborts whatever is in flight; no done() follows.
    void cancel();
    bool isDone() const { return m_done; }
    // The response once done, or the error rethrown.
    HttpResponse result();

signals:
    void done();

private:
    struct DeleteLater {
        void operator()(QObject* object) const;
    };

    void send();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    // Whether the current reply's body is shorter than its Content-Length said.
    bool isCutShort() const;
    // Follows the redirect the current reply announced; false when it is a final response.
    bool followRedirect(int status);
    void fail(std::exception_ptr error);
    void finish();
    void dropReply();

    HttpRequest m_request;
    QUrl m_origin;
    QNetworkAccessManager& m_manager;
    std::unique_ptr<QNetworkReply, DeleteLater> m_reply;
    HttpResponse m_response;
    std::exception_ptr m_error;
    TimerHandle m_deadline;
    // Body bytes of the current reply, to tell a cut connection from a complete answer.
    qint64 m_bodyBytes = 0;
    bool m_headersSeen = false;
    bool m_streaming = false;
    bool m_credentialsDropped = false;
    bool m_done = false;
};

} // namespace kestrune::net
