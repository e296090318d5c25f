#include "core/contracts/TranscriptionError.h"
#include "core/net/Http.h"
#include "core/speech/CloudTranscriptionEngine.h"
#include "support/NetworkTesting.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::await;
using test::awaitError;

class CloudTranscriptionEngineTest : public ::testing::Test {
protected:
    CloudTranscriptionEngine::Configuration configuration(std::optional<QString> language = std::nullopt)
    {
        CloudTranscriptionEngine::Configuration c;
        c.baseURL = server.url("/").toString();
        c.sessionToken = "session-token";
        c.language = std::move(language);
        c.aacEncoder = std::make_shared<test::FakeAACEncoder>(QByteArray("M4A-BYTES"));
        return c;
    }

    test::TestHttpServer server;
};

TEST_F(CloudTranscriptionEngineTest, DurationIsTheShortestRoundTripDecimal)
{
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"}, {2.5, "2.5"}, {0.5, "0.5"}, {1.0 / 16000, "6.25e-05"}, {0.1 + 0.2, "0.30000000000000004"},
        {600.0, "600.0"}, {12345.0 / 16000, "0.7715625"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(CloudTranscriptionEngine::durationText(seconds), text);
}

TEST_F(CloudTranscriptionEngineTest, PostsTheRawAudioWithItsQuery)
{
    const struct {
        std::optional<QString> language;
        std::optional<QString> prompt;
        std::size_t samples;
        QByteArray target;
    } cases[] = {
        {QString("pl"), QString("Kestrune"), 8000, "/v1/transcribe?durationSeconds=0.5&language=pl&prompt=Kestrune"},
        {std::nullopt, QString(""), 16000, "/v1/transcribe?durationSeconds=1.0"},
        {QString("en-US"), QString("Zoë & C++ = #1? 50%/x"), 40000,
         "/v1/transcribe?durationSeconds=2.5&language=en-US&prompt=Zo%C3%AB%20%26%20C%2B%2B%20%3D%20%231%3F%2050%25%2Fx"},
    };
    for (const auto& c : cases) {
        CloudTranscriptionEngine engine(configuration(c.language));
        server.enqueue({200, {}, R"({"text":" Hello (laughs) there "})"});
        EXPECT_EQ(await(engine.transcribe(std::vector<float>(c.samples, 0.1f), c.prompt)), "Hello there");
        const test::RecordedRequest request = server.requests().last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.header("Authorization"), "Bearer session-token");
        EXPECT_EQ(request.header("Content-Type"), "audio/mp4");
        EXPECT_EQ(request.body, "M4A-BYTES");
    }
}

TEST_F(CloudTranscriptionEngineTest, FailuresBecomeTranscriptionErrors)
{
    const QByteArray longBody = QByteArray(150, 'a') + QByteArray(150, 'b');
    const struct {
        int status;
        QByteArray body;
        QString description;
    } cases[] = {
        {402, R"({"error":"anything"})", "Transcription failed: Kestrune Cloud subscription is not active"},
        {429, "", "Transcription failed: Kestrune Cloud monthly limit reached"},
        {503, longBody, "Transcription failed: Kestrune Cloud HTTP 503: " + QString::fromLatin1(longBody.left(200))},
        {401, "expired", "Transcription failed: Kestrune Cloud HTTP 401: expired"},
        {200, R"({"words":[]})", "Transcription failed: Unexpected response from Kestrune Cloud"},
        {200, "[]", "Transcription failed: Unexpected response from Kestrune Cloud"},
    };
    CloudTranscriptionEngine engine(configuration());
    for (const auto& c : cases) {
        server.enqueue({c.status, {}, c.body});
        EXPECT_EQ(awaitError<TranscriptionError>(engine.transcribe(std::vector<float>(160, 0.f), std::nullopt)),
                  c.description)
            << c.status;
    }
}

TEST_F(CloudTranscriptionEngineTest, EncodingEndpointAndTransportFailures)
{
    auto config = configuration();
    EXPECT_EQ(await(CloudTranscriptionEngine(config).transcribe({}, QString("p"))), "");
    await(CloudTranscriptionEngine(config).prepare());

    config.aacEncoder = std::make_shared<test::FakeAACEncoder>(std::nullopt);
    EXPECT_EQ(awaitError<TranscriptionError>(CloudTranscriptionEngine(config).transcribe({0.1f}, std::nullopt)),
              "Transcription failed: Could not encode audio for upload");
    config.aacEncoder = nullptr;
    EXPECT_EQ(awaitError<TranscriptionError>(CloudTranscriptionEngine(config).transcribe({0.1f}, std::nullopt)),
              "Transcription failed: Could not encode audio for upload");

    config = configuration();
    config.baseURL = "no host";
    EXPECT_EQ(awaitError<TranscriptionError>(CloudTranscriptionEngine(config).transcribe({0.1f}, std::nullopt)),
              "Transcription failed: Invalid transcription endpoint: no host");
    EXPECT_TRUE(server.requests().isEmpty());

    config = configuration();
    config.timeoutSeconds = 0.3;
    server.enqueue({200, {}, {}, Seconds{0}, test::ScriptedResponse::Ending::stall});
    EXPECT_EQ(awaitError<TranscriptionError>(CloudTranscriptionEngine(config).transcribe({0.1f}, std::nullopt)),
              "Transcription failed: Kestrune Cloud timed out");

    config.baseURL = test::closedPortURL().toString();
    EXPECT_FALSE(awaitError<HttpTransportError>(CloudTranscriptionEngine(config).transcribe({0.1f}, std::nullopt))
                     .isEmpty());
}

} // namespace
} // namespace kestrune
