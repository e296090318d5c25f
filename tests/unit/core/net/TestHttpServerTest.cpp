#include "core/async/RunUntilDone.h"

#include "support/TestHttpServer.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;

// Service tests lean on the server's record of requests, so its parser is checked on raw bytes:
// chunked and Content-Length bodies, two requests on one connection, a body split across reads.
TEST(TestHttpServer, RecordsChunkedAndLengthBodiesOnOneConnection)
{
    TestHttpServer server;
    server.enqueue({.body = "one"});
    server.enqueue({.status = 404, .body = "two"});
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.url().port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("POST /up?id=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"
                 "PUT /b HTTP/1.1\r\nContent-Length: 8\r\nX-Key:  v a l \r\n\r\nabc");
    ASSERT_TRUE(runEventLoopUntil([&] { return server.requests().size() == 1; }, 5s));
    socket.write("\r\nefg");
    QByteArray answers;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            answers += socket.readAll();
            return answers.count("HTTP/1.1") == 2 && answers.endsWith("two");
        },
        5s));

    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].target, "/up?id=1");
    EXPECT_EQ(server.requests()[0].body, "hello world");
    EXPECT_EQ(server.requests()[1].method, "PUT");
    EXPECT_EQ(server.requests()[1].header("x-key"), "v a l");
    EXPECT_EQ(server.requests()[1].body, "abc\r\nefg");
    EXPECT_TRUE(answers.startsWith("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"));
    EXPECT_TRUE(answers.contains("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\ntwo"));
}
