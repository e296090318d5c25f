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
    ManualClock clock;
    TestHttpServer server;
    server.enqueue({.ending = ScriptedResponse::Ending::stall});
    HttpRequest request = post(server.url("/slow"), "{}");
    request.timeout = 8s;
    request.clock = &clock;
    Task<HttpResponse> task = sendHttpRequest(request);
    ASSERT_TRUE(waitForRequests(server, 1));
    clock.advance(8s);
    EXPECT_THROW(runUntilDone(task, kLimit), HttpTimeoutError);
}

// The time-out bounds the whole exchange: a server that keeps sending a byte a second does not
// keep the request alive past it.
TEST(Http, TimeOutIsADeadlineNotAnIdleLimit)
{
    ManualClock clock;
    TestHttpServer server(clock);
    server.enqueue({.body = QByteArray(60, 'a'), .dripInterval = 1s});
    HttpRequest request = post(server.url("/drip"), "{}");
    request.timeout = 8s;
    request.clock = &clock;
    Task<HttpResponse> task = sendHttpRequest(request);
    ASSERT_TRUE(waitForRequests(server, 1));
    for (int second = 1; second < 8; ++second) {
        clock.advance(1s);
        runEventLoopUntil([] { return false; }, 20ms);
        ASSERT_FALSE(task.isDone()) << "after " << second << " s";
    }
    clock.advance(1s);
    EXPECT_THROW(runUntilDone(task, kLimit), HttpTimeoutError);
}

TEST(Http, AnswersAboveTheLimitAreRefused)
{
    TestHttpServer server;
    // Announced as too long, and too long without an announced length (300 MB streamed).
    server.enqueue({.body = "{", .fillerBytes = 10 << 20});
    server.enqueue({.body = "{", .fillerBytes = 300 << 20, .announceLength = false});
    server.enqueue({.body = QByteArray(1000, 'k'), .announceLength = false});
    HttpRequest request;
    request.url = server.url("/big");
    EXPECT_THROW(runUntilDone(sendHttpRequest(request), kLimit), HttpResponseTooLargeError);
    try {
        runUntilDone(sendHttpRequest(request), kLimit);
        FAIL() << "no error";
    } catch (const HttpResponseTooLargeError& error) {
        EXPECT_STREQ(error.what(), "The server's answer is larger than 4 MiB.");
    }
    request.maxResponseBytes = 1000;
    EXPECT_EQ(runUntilDone(sendHttpRequest(request), kLimit).body.size(), 1000);
}

TEST(Http, HeadersWithControlCharactersAreNeverSent)
{
    TestHttpServer server;
    for (const QByteArray& value : {QByteArray("Bearer sk-x\r\nX-Injected: yes"), QByteArray("Bearer sk-x\n"),
                                    QByteArray("Bearer sk\0x", 11), QByteArray("sk\x7f")}) {
        HttpRequest request = post(server.url("/"), "{}");
        request.headers.append({"X-Api-Key", value});
        try {
            runUntilDone(sendHttpRequest(request), kLimit);
            ADD_FAILURE() << "sent";
        } catch (const HttpInvalidHeaderError& error) {
            EXPECT_STREQ(error.what(),
                         "The X-Api-Key header holds a control character such as a line break; the request was not sent.");
        }
    }
    runEventLoopUntil([] { return false; }, 50ms);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(Http, RedirectsAreResponsesUnlessFollowingIsAskedFor)
{
    TestHttpServer server;
    TestHttpServer elsewhere;
    for (const int status : {301, 302, 303, 307, 308})
        server.enqueue({.status = status, .headers = {{"Location", elsewhere.url("/taken").toEncoded()}}, .body = "moved"});
    for (const int status : {301, 302, 303, 307, 308}) {
        const HttpResponse response = runUntilDone(sendHttpRequest(post(server.url("/v1/x"), "{}")), kLimit);
        EXPECT_EQ(response.statusCode, status);
        EXPECT_EQ(response.body, "moved");
        EXPECT_TRUE(response.redirects.isEmpty());
    }
    runEventLoopUntil([] { return false; }, 50ms);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(Http, FollowedRedirectsKeepCredentialsAtTheirOrigin)
{
    TestHttpServer origin;
    TestHttpServer files;
    // Same origin first (credentials stay), then another host (they go), then back (still gone).
    origin.enqueue({.status = 302, .headers = {{"Location", "/resolve/2"}, {"X-Linked-Size", "4"}}});
    origin.enqueue({.status = 307, .headers = {{"Location", files.url("/blob?sig=1").toEncoded()}}});
    files.enqueue({.status = 308, .headers = {{"Location", origin.url("/back").toEncoded()}}});
    origin.enqueue({.body = "data"});
    HttpRequest request;
    request.url = origin.url("/resolve/1");
    request.followRedirects = true;
    request.headers = {{"Authorization", "Bearer hf-secret"}, {"Cookie", "s=1"}, {"x-goog-api-key", "g"},
                       {"Range", "bytes=2-"}};
    const HttpResponse response = runUntilDone(sendHttpRequest(request), kLimit);

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "data");
    EXPECT_EQ(response.url, origin.url("/back"));
    ASSERT_EQ(response.redirects.size(), 3);
    EXPECT_EQ(response.redirects[0].statusCode, 302);
    EXPECT_EQ(response.redirects[0].from, origin.url("/resolve/1"));
    EXPECT_EQ(response.redirects[1].from, origin.url("/resolve/2"));
    ASSERT_EQ(origin.requests().size(), 3);
    ASSERT_EQ(files.requests().size(), 1);
    EXPECT_EQ(origin.requests()[1].header("Authorization"), "Bearer hf-secret");
    EXPECT_EQ(files.requests()[0].target, "/blob?sig=1");
    EXPECT_EQ(origin.requests()[2].target, "/back");
    for (const RecordedRequest& sent : {files.requests()[0], origin.requests()[2]}) {
        EXPECT_EQ(sent.header("Authorization"), "");
        EXPECT_EQ(sent.header("Cookie"), "");
        EXPECT_EQ(sent.header("X-Goog-Api-Key"), "");
        EXPECT_EQ(sent.header("Range"), "bytes=2-");
    }
}

TEST(Http, FollowedRedirectsRewriteMethodsAsBrowsersDo)
{
    TestHttpServer server;
    server.enqueue({.status = 303, .headers = {{"Location", "/see"}}});
    server.enqueue({.body = "seen"});
    server.enqueue({.status = 307, .headers = {{"Location", "/again"}}});
    server.enqueue({.body = "kept"});
    HttpRequest request = post(server.url("/form"), "{\"a\":1}");
    request.followRedirects = true;
    EXPECT_EQ(runUntilDone(sendHttpRequest(request), kLimit).body, "seen");
    EXPECT_EQ(runUntilDone(sendHttpRequest(request), kLimit).body, "kept");
    ASSERT_EQ(server.requests().size(), 4);
    EXPECT_EQ(server.requests()[1].method, "GET");
    EXPECT_EQ(server.requests()[1].body, "");
    EXPECT_EQ(server.requests()[1].header("Content-Type"), "");
    EXPECT_EQ(server.requests()[3].method, "POST");
    EXPECT_EQ(server.requests()[3].body, "{\"a\":1}");
}

TEST(Http, RedirectsThatBreakTheRulesFail)
{
    TestHttpServer server;
    // Plain http away from this machine, a loop, an address that is not one.
    server.enqueue({.status = 302, .headers = {{"Location", "http://example.com/model.bin"}}});
    for (int i = 0; i < 11; ++i)
        server.enqueue({.status = 302, .headers = {{"Location", "/loop"}}});
    server.enqueue({.status = 302, .headers = {{"Location", "http://[::1"}}});
    HttpRequest request;
    request.url = server.url("/start");
    request.followRedirects = true;
    for (const char* expected : {"The server redirected to an address that is not https (example.com).",
                                 "The server redirected too many times.",
                                 "The server redirected to an invalid address."}) {
        try {
            runUntilDone(sendHttpRequest(request), kLimit);
            ADD_FAILURE() << "followed";
        } catch (const HttpRedirectError& error) {
            EXPECT_STREQ(error.what(), expected);
        }
    }
}

// A receiver takes a large body as it arrives; an error it throws ends the request.
TEST(Http, ReceiverTakesTheBodyInPieces)
{
    struct Collector final : HttpBodyReceiver {
        bool accept(const HttpResponse& head) override
        {
            status = head.statusCode;
            return head.statusCode == 200;
        }
        void receive(QByteArrayView bytes) override
        {
            received += bytes.size();
            if (failAfter > 0 && received > failAfter)
                throw std::runtime_error("disk full");
        }
        int status = 0;
        qint64 received = 0;
        qint64 failAfter = 0;
    };
    TestHttpServer server;
    server.enqueue({.body = "head", .fillerBytes = 20 << 20});
    server.enqueue({.status = 404, .body = "not here"});
    server.enqueue({.fillerBytes = 20 << 20});
    Collector collector;
    HttpRequest request;
    request.url = server.url("/file");
    request.receiver = &collector;
    const HttpResponse whole = runUntilDone(sendHttpRequest(request), kLimit);
    EXPECT_EQ(collector.received, 4 + (20 << 20));
    EXPECT_TRUE(whole.body.isEmpty());
    const HttpResponse missing = runUntilDone(sendHttpRequest(request), kLimit);
    EXPECT_EQ(missing.statusCode, 404);
    EXPECT_EQ(missing.body, "not here");
    collector.received = 0;
    collector.failAfter = 1 << 20;
    try {
        runUntilDone(sendHttpRequest(request), kLimit);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
}

// Also when Qt would take the cut answer for a complete one: the body is shorter than its length.
// (Qt may send the request once more on its own; every answer is cut the same way.)
TEST(Http, ConnectionClosedMidBodyIsATransportError)
{
    struct Counter final : HttpBodyReceiver {
        bool accept(const HttpResponse&) override { return true; }
        void receive(QByteArrayView bytes) override { received += bytes.size(); }
        qint64 received = 0;
    };
    ManualClock clock;
    TestHttpServer server(clock);
    for (int i = 0; i < 3; ++i)
        server.enqueue({.body = QByteArray(4096, 'z'), .ending = ScriptedResponse::Ending::closeMidBody, .closeAfter = 1s});
    Counter counter;
    HttpRequest request;
    request.url = server.url("/cut");
    request.receiver = &counter;
    Task<HttpResponse> task = sendHttpRequest(request);
    ASSERT_TRUE(runEventLoopUntil([&] { return counter.received >= 2048; }, kLimit));
    for (int second = 0; second < 3 && !task.isDone(); ++second) {
        clock.advance(1s);
        runEventLoopUntil([&] { return task.isDone(); }, 200ms);
    }
    try {
        runUntilDone(task, kLimit);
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
