#include "core/async/Clock.h"
#include "core/async/RunUntilDone.h"
#include "core/async/SerialExecutor.h"
#include "core/net/Http.h"

#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kLimit = 10s;

HttpRequest post(const QUrl& url, QByteArray body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k-123"}};
    request.body = std::move(body);
    return request;
}

bool waitForRequests(const TestHttpServer& server, qsizetype count)
{
    return runEventLoopUntil([&] { return server.requests().size() >= count; }, kLimit);
}

} // namespace

TEST(Http, RoundTripsMethodTargetHeadersAndBodies)
{
    TestHttpServer server;
    const QByteArray binary("\x00\x01\xff{\"a\":1}\r\n", 11);
    server.enqueue({.status = 201, .headers = {{"X-Request-Id", "abc"}, {"Content-Type", "text/plain"}}, .body = binary});

    const HttpResponse response = runUntilDone(sendHttpRequest(post(server.url("/v1/items?x=1&y=%20"), binary)), kLimit);

    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.body, binary);
    EXPECT_EQ(response.header("x-request-id"), "abc");
    EXPECT_EQ(response.header("Missing"), "");
    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest& received = server.requests().first();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/v1/items?x=1&y=%20");
    EXPECT_EQ(received.header("authorization"), "Bearer k-123");
    EXPECT_EQ(received.header("Content-Type"), "application/json");
    EXPECT_EQ(received.header("Content-Length"), QByteArray::number(binary.size()));
    EXPECT_EQ(received.body, binary);
}

TEST(Http, NonSuccessStatusesAreResponsesNotErrors)
{
    TestHttpServer server;
    for (const int status : {400, 401, 404, 429, 500, 503})
        server.enqueue({.status = status, .body = "detail " + QByteArray::number(status)});
    for (const int status : {400, 401, 404, 429, 500, 503}) {
        HttpRequest request;
        request.url = server.url("/status");
        const HttpResponse response = runUntilDone(sendHttpRequest(request), kLimit);
        EXPECT_EQ(response.statusCode, status);
        EXPECT_EQ(response.body, "detail " + QByteArray::number(status));
    }
    EXPECT_EQ(server.requests().first().method, "GET");
    EXPECT_TRUE(server.requests().first().body.isEmpty());
    EXPECT_EQ(server.requests().first().header("Content-Length"), "");
}

TEST(Http, StalledServerIsATimeout)
{
    TestHttpServer server;
    server.enqueue({.ending = ScriptedResponse::Ending::stall});
    HttpRequest request = post(server.url("/slow"), "{}");
    request.timeout = 200ms;
    EXPECT_THROW(runUntilDone(sendHttpRequest(request), kLimit), HttpTimeoutError);
}

TEST(Http, ConnectionClosedMidBodyIsATransportError)
{
    TestHttpServer server;
    server.enqueue({.body = QByteArray(4096, 'z'), .ending = ScriptedResponse::Ending::closeMidBody});
    HttpRequest request;
    request.url = server.url("/cut");
    try {
        runUntilDone(sendHttpRequest(request), kLimit);
        FAIL() << "no error";
    } catch (const HttpTimeoutError&) {
        FAIL() << "reported as a time-out";
    } catch (const HttpTransportError& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
}

TEST(Http, RefusedConnectionIsATransportError)
{
    QUrl url;
    {
        TestHttpServer closed;
        url = closed.url("/gone");
    }
    HttpRequest request;
    request.url = url;
    EXPECT_THROW(runUntilDone(sendHttpRequest(request), kLimit), HttpTransportError);
}

TEST(Http, CancellingTheTaskAbortsTheRequest)
{
    TestHttpServer server;
    server.enqueue({.ending = ScriptedResponse::Ending::stall});
    Task<HttpResponse> task = sendHttpRequest(post(server.url("/wait"), "{}"));
    ASSERT_TRUE(waitForRequests(server, 1));
    task.cancel();
    EXPECT_THROW(runUntilDone(task, kLimit), CancellationError);
}

TEST(Http, ShuttingTheNetworkDownEndsARunningRequestAsATransportError)
{
    TestHttpServer server;
    server.enqueue({.ending = ScriptedResponse::Ending::stall});
    Task<HttpResponse> task = sendHttpRequest(post(server.url("/wait"), "{}"));
    ASSERT_TRUE(waitForRequests(server, 1));
    shutDownNetwork();
    try {
        runUntilDone(task, kLimit);
        FAIL() << "expected a transport error";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.message(), "The network connection was shut down.");
    }
    // A later request starts the network afresh.
    server.enqueue({.body = "again"});
    HttpRequest request;
    request.url = server.url("/again");
    EXPECT_EQ(runUntilDone(sendHttpRequest(request), kLimit).body, "again");
}

TEST(Http, ScriptedDelayRunsOnTheServersClock)
{
    ManualClock clock;
    TestHttpServer server(clock);
    server.enqueue({.body = "late", .delay = 30s});
    HttpRequest request;
    request.url = server.url("/delayed");
    Task<HttpResponse> task = sendHttpRequest(request);
    ASSERT_TRUE(waitForRequests(server, 1));
    clock.advance(29s);
    EXPECT_FALSE(task.isDone());
    clock.advance(1s);
    EXPECT_EQ(runUntilDone(task, kLimit).body, "late");
}

TEST(Http, RequestFromAWorkerRunsOnTheMainThreadAndReturns)
{
    TestHttpServer server;
    server.enqueue({.body = "from main"});
    SerialExecutor executor("test");
    Task<std::pair<QByteArray, bool>> task = executor.run([&]() -> Task<std::pair<QByteArray, bool>> {
        HttpRequest request;
        request.url = server.url("/");
        const HttpResponse response = co_await sendHttpRequest(request);
        co_return std::pair{response.body, executor.isCurrent()};
    });
    EXPECT_EQ(runUntilDone(task, kLimit), (std::pair{QByteArray("from main"), true}));
}
