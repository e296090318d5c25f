#include "core/speech/TranscriptionRequest.h"
#include "core/contracts/TranscriptionError.h"
#include "core/net/Http.h"
#include "support/NetworkTesting.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The texts are a temporary in the co_await operand, built at run time (on the heap), as a
// service that names itself would build them.
TEST(TranscriptionRequest, ServiceTextsBuiltAtRunTimeSurviveTheAwait)
{
    test::TestHttpServer server;
    const QString service = QStringLiteral("Service %1").arg(7);
    auto transcribe = [&](test::ScriptedResponse answer) -> Task<QString> {
        server.enqueue(std::move(answer));
        HttpRequest request;
        request.url = server.url(QStringLiteral("/audio"));
        co_return co_await sendTranscriptionRequest(
            std::move(request),
            {service + QStringLiteral(" timed out"),
             service + QStringLiteral(" HTTP "),
             service + QStringLiteral(" sent something unexpected"),
             {}},
            QString());
    };
    EXPECT_EQ(test::awaitError<TranscriptionError>(transcribe({503, {}, "busy"})),
              "Transcription failed: Service 7 HTTP 503: busy");
    EXPECT_EQ(test::awaitError<TranscriptionError>(transcribe({200, {}, "[]"})),
              "Transcription failed: Service 7 sent something unexpected");
    EXPECT_EQ(test::await(transcribe({200, {}, R"({"text":" hello "})"})), "hello");
}

} // namespace
} // namespace kestrune
