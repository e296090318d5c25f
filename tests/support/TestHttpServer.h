#pragma once

#include "core/async/Clock.h"
#include "core/net/Http.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <deque>
#include <functional>

namespace kestrune::test {

// A request as the server received it: method, path with query, headers as sent, exact body bytes.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;
    HttpHeaders headers{};
    QByteArray body{};

    // The first header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray& name) const;
};

struct ScriptedResponse {
    enum class Ending {
        complete,      // the whole response
        stall,         // nothing at all is sent; the connection stays open
        closeMidBody,  // headers announce the whole body, half of it is sent, then the connection closes
    };

    int status = 200;
    HttpHeaders headers{};
    QByteArray body{};
    // Time between receiving the request and answering, on the server's clock.
    Seconds delay{0};
    Ending ending = Ending::complete;
    // When positive, the body goes out one byte per interval of the server's clock.
    Seconds dripInterval{0};
    // That many bytes of filler follow `body`, written as the connection drains, so that a huge
    // answer never sits in the test's memory.
    qint64 fillerBytes = 0;
    // Without it the answer has no Content-Length and the connection closes after the body.
    bool announceLength = true;
    // For closeMidBody: how long after sending half the body the connection closes, on the server's
    // clock; zero closes at once (the client may then not have begun to read, and retry).
    Seconds closeAfter{0};
};

// Makes the answer from the request (to echo a header, or to honour a Range).
using Responder = std::function<ScriptedResponse(const RecordedRequest&)>;

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests of the network services. Each test
// scripts the answers (in the order requests arrive) and checks the recorded requests byte for
// byte. A request that finds no scripted answer gets 500 and "no response scripted". Lives on the
// main thread.
class TestHttpServer : public QObject {
    Q_OBJECT

public:
    explicit TestHttpServer(Clock& clock = systemClock(), QObject* parent = nullptr);

    // The server's address with `path` (which may carry a query).
    QUrl url(const QString& path = QStringLiteral("/")) const;

    void enqueue(ScriptedResponse response);
    void enqueue(Responder responder);
    const QList<RecordedRequest>& requests() const { return requests_; }

signals:
    void requestReceived();

private:
    struct Connection;
    void onNewConnection();
    void parse(Connection& connection);
    void answer(const QPointer<QTcpSocket>& socket, const ScriptedResponse& response);
    void drip(const QPointer<QTcpSocket>& socket, QByteArray rest, Seconds interval);
    void writeFiller(const QPointer<QTcpSocket>& socket, qint64 bytes, bool closeAfter);

    Clock& clock_;
    QTcpServer server_;
    std::deque<Responder> script_;
    QList<RecordedRequest> requests_;
};

} // namespace kestrune::test
