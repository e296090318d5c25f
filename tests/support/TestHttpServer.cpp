#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kestrune::test {

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    return net::headerValue(headers, name);
}

// The bytes of one connection not parsed yet.
struct TestHttpServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
};

TestHttpServer::TestHttpServer(Clock& clock, QObject* parent) : QObject(parent), clock_(clock)
{
    if (!server_.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("test HTTP server: cannot listen: " + server_.errorString().toStdString());
    connect(&server_, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

QUrl TestHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

void TestHttpServer::enqueue(ScriptedResponse response)
{
    script_.push_back([response = std::move(response)](const RecordedRequest&) { return response; });
}

void TestHttpServer::enqueue(Responder responder)
{
    script_.push_back(std::move(responder));
}

void TestHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] {
            connection->buffer += connection->socket->readAll();
            parse(*connection);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

namespace {

// Parses one complete request at the start of `buffer`; returns the bytes it took, 0 when more are
// needed. Bodies come with Content-Length or chunked.
qsizetype parseRequest(const QByteArray& buffer, RecordedRequest& request)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return 0;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3)
        throw std::runtime_error("test HTTP server: malformed request line");
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    qsizetype position = headerEnd + 4;
    if (request.header("Transfer-Encoding").toLower() == "chunked") {
        request.body.clear();
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", position);
            if (lineEnd < 0)
                return 0;
            bool ok = false;
            const qsizetype size = buffer.mid(position, lineEnd - position).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok)
                throw std::runtime_error("test HTTP server: malformed chunk size");
            if (buffer.size() < lineEnd + 2 + size + 2)
                return 0;
            request.body += buffer.mid(lineEnd + 2, size);
            position = lineEnd + 2 + size + 2;
            if (size == 0)
                return position;  // no trailers from our clients
        }
    }
    const qsizetype length = request.header("Content-Length").toLongLong();
    if (buffer.size() < position + length)
        return 0;
    request.body = buffer.mid(position, length);
    return position + length;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

void TestHttpServer::parse(Connection& connection)
{
    for (;;) {
        RecordedRequest request;
        const qsizetype used = parseRequest(connection.buffer, request);
        if (used == 0)
            return;
        connection.buffer.remove(0, used);
        requests_.append(request);
        ScriptedResponse response;
        if (script_.empty()) {
            ADD_FAILURE() << "test HTTP server: no response scripted for " << request.method.constData() << ' '
                          << request.target.constData();
            response.status = 500;
            response.body = "no response scripted";
        } else {
            const Responder responder = std::move(script_.front());
            script_.pop_front();
            response = responder(request);
        }
        emit requestReceived();
        if (response.delay <= Seconds(0)) {
            answer(connection.socket, response);
        } else {
            clock_.schedule(clock_.now() + response.delay,
                            [this, socket = connection.socket, response, alive = QPointer(this)](bool due) {
                                if (due && alive)
                                    answer(socket, response);
                            });
        }
    }
}

void TestHttpServer::answer(const QPointer<QTcpSocket>& socket, const ScriptedResponse& response)
{
    if (!socket || response.ending == ScriptedResponse::Ending::stall)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    if (!response.announceLength)
        head += "Connection: close\r\n";
    else if (!hasLength)
        head += "Content-Length: " + QByteArray::number(response.body.size() + response.fillerBytes) + "\r\n";
    head += "\r\n";
    if (response.ending == ScriptedResponse::Ending::closeMidBody) {
        socket->write(head + response.body.left(response.body.size() / 2));
        socket->flush();
        if (response.closeAfter <= Seconds(0)) {
            socket->disconnectFromHost();
            return;
        }
        clock_.schedule(clock_.now() + response.closeAfter, [socket](bool) {
            if (socket)
                socket->disconnectFromHost();
        });
        return;
    }
    if (response.dripInterval > Seconds(0)) {
        socket->write(head);
        drip(socket, response.body, response.dripInterval);
        return;
    }
    socket->write(head + response.body);
    if (response.fillerBytes > 0)
        writeFiller(socket, response.fillerBytes, !response.announceLength);
    else if (!response.announceLength)
        socket->disconnectFromHost();
}

void TestHttpServer::drip(const QPointer<QTcpSocket>& socket, QByteArray rest, Seconds interval)
{
    if (rest.isEmpty())
        return;
    clock_.schedule(clock_.now() + interval, [this, socket, rest, interval, alive = QPointer(this)](bool due) {
        if (!due || !alive || !socket)
            return;
        socket->write(rest.left(1));
        socket->flush();
        drip(socket, rest.mid(1), interval);
    });
}

void TestHttpServer::writeFiller(const QPointer<QTcpSocket>& socket, qint64 bytes, bool closeAfter)
{
    // Written as the connection drains, a piece at a time, until the client stops reading.
    static constexpr qint64 piece = 64 * 1024;
    auto left = std::make_shared<qint64>(bytes);
    auto refill = [socket, left, closeAfter] {
        if (!socket)
            return;
        static const QByteArray filler(piece, 'x');
        while (*left > 0 && socket->bytesToWrite() < 4 * piece) {
            const qint64 size = std::min(piece, *left);
            socket->write(filler.constData(), size);
            *left -= size;
        }
        if (*left == 0 && closeAfter && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
}

} // namespace kestrune::test
