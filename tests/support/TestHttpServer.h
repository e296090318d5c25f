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
};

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
    const QList<RecordedRequest>& requests() const { return m_requests; }

signals:
    void requestReceived();

private:
    struct Connection;
    void onNewConnection();
    void parse(Connection& connection);
    void answer(const QPointer<QTcpSocket>& socket, const ScriptedResponse& response);

    Clock& m_clock;
    QTcpServer m_server;
    std::deque<ScriptedResponse> m_script;
    QList<RecordedRequest> m_requests;
};

} // namespace kestrune::test
