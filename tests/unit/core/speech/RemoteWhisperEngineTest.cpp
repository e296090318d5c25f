#include "core/contracts/TranscriptionError.h"
#include "core/log/Log.h"
#include "core/net/Http.h"
#include "core/speech/RemoteWhisperEngine.h"
#include "core/speech/WAVEncoder.h"
#include "support/NetworkTesting.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::await;
using test::awaitError;

RemoteWhisperEngine::Configuration with(const QString& baseURL, const QString& apiKey, const QString& model)
{
    RemoteWhisperEngine::Configuration configuration;
    configuration.baseURL = baseURL;
    configuration.apiKey = apiKey;
    configuration.model = model;
    return configuration;
}

class RemoteWhisperEngineTest : public ::testing::Test {
protected:
    RemoteWhisperEngine::Configuration configuration(const QString& path = "/v1")
    {
        RemoteWhisperEngine::Configuration c;
        c.baseURL = server.url(path).toString();
        c.apiKey = "gsk-secret";
        c.model = "whisper-large-v3-turbo";
        return c;
    }
    QByteArray boundaryOf(const test::RecordedRequest& request)
    {
        const QByteArray type = request.header("Content-Type");
        EXPECT_TRUE(type.startsWith("multipart/form-data; boundary=")) << type.constData();
        return type.mid(QByteArray("multipart/form-data; boundary=").size());
    }

    test::TestHttpServer server;
    const std::vector<float> samples = std::vector<float>(1600, 0.25f);
};

TEST_F(RemoteWhisperEngineTest, MultipartBodyLayout)
{
    const QByteArray body = RemoteWhisperEngine::multipartBody(
        "B", {{"model", "m"}, {"prompt", "Zoë"}}, QByteArray("\x00\x01", 2), "audio.wav", "audio/wav");
    EXPECT_EQ(body, QByteArray("--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm\r\n"
                               "--B\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\nZo\xc3\xab\r\n"
                               "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                               "Content-Type: audio/wav\r\n\r\n")
                  + QByteArray("\x00\x01", 2) + "\r\n--B--\r\n");
}

TEST_F(RemoteWhisperEngineTest, UploadsWavWithTheFieldsInOrderAndNormalisesTheText)
{
    const struct {
        std::optional<QString> language;
        std::optional<QString> prompt;
        QList<std::pair<QString, QString>> extraFields;
    } cases[] = {
        {std::nullopt, std::nullopt, {}},
        {QString("pl"), QString(""), {{"language", "pl"}}},
        {QString(""), QString("This recording may mention Kestrune."),
         {{"language", ""}, {"prompt", "This recording may mention Kestrune."}}},
    };
    for (const auto& c : cases) {
        auto config = configuration("/openai/v1/");
        config.language = c.language;
        RemoteWhisperEngine engine(config);
        server.enqueue({200, {{"Content-Type", "application/json"}}, R"({"text":"  Hello [BLANK_AUDIO] world ", "x":1})"});
        EXPECT_EQ(await(engine.transcribe(samples, c.prompt)), "Hello world");

        const test::RecordedRequest request = server.requests().last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/openai/v1/audio/transcriptions");
        EXPECT_EQ(request.header("Authorization"), "Bearer gsk-secret");
        const QByteArray boundary = boundaryOf(request);
        EXPECT_TRUE(QRegularExpression("^kestrune-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                        .match(QString::fromLatin1(boundary)).hasMatch())
            << boundary.constData();
        QList<std::pair<QString, QString>> fields{{"model", "whisper-large-v3-turbo"}, {"response_format", "json"}};
        fields += c.extraFields;
        EXPECT_EQ(request.body, RemoteWhisperEngine::multipartBody(boundary, fields, WAVEncoder::encode(samples, 16000),
                                                                  "audio.wav", "audio/wav"));
    }
}

TEST_F(RemoteWhisperEngineTest, TrailingSlashesAndEmptyRecordings)
{
    server.enqueue({200, {}, R"({"text":"a"})"});
    RemoteWhisperEngine twoSlashes(configuration("/v1//"));
    EXPECT_EQ(await(twoSlashes.transcribe(samples, std::nullopt)), "a");
    EXPECT_EQ(server.requests().last().target, "/v1//audio/transcriptions");
    EXPECT_EQ(twoSlashes.configuration().baseURL, server.url("/v1/").toString());

    EXPECT_EQ(await(twoSlashes.transcribe({}, QString("p"))), "");
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(RemoteWhisperEngineTest, M4aUploadAndItsFallbackToWav)
{
    auto config = configuration();
    config.uploadFormat = AudioUploadFormat::m4a;
    config.aacEncoder = std::make_shared<test::FakeAACEncoder>(QByteArray("AAC-BYTES"));
    server.enqueue({200, {}, R"({"text":"ok"})"});
    EXPECT_EQ(await(RemoteWhisperEngine(config).transcribe(samples, std::nullopt)), "ok");
    test::RecordedRequest request = server.requests().last();
    EXPECT_EQ(request.body, RemoteWhisperEngine::multipartBody(boundaryOf(request),
                                                               {{"model", config.model}, {"response_format", "json"}},
                                                               "AAC-BYTES", "audio.m4a", "audio/mp4"));

    config.aacEncoder = std::make_shared<test::FakeAACEncoder>(std::nullopt);
    log::ScopedCapture capture;
    server.enqueue({200, {}, R"({"text":"ok"})"});
    EXPECT_EQ(await(RemoteWhisperEngine(config).transcribe(samples, std::nullopt)), "ok");
    request = server.requests().last();
    EXPECT_EQ(request.body, RemoteWhisperEngine::multipartBody(boundaryOf(request),
                                                               {{"model", config.model}, {"response_format", "json"}},
                                                               WAVEncoder::encode(samples, 16000), "audio.wav",
                                                               "audio/wav"));
    EXPECT_EQ(capture.entries(), (std::vector<log::Entry>{{log::Category::audio, log::Level::error,
                                                           "AAC encoding failed — falling back to WAV upload"}}));
}

TEST_F(RemoteWhisperEngineTest, FailedAnswersBecomeTranscriptionErrors)
{
    const QByteArray longPage = "<html>" + QByteArray(400, 'x') + "</html>";
    const struct {
        int status;
        QByteArray body;
        QString description;
    } cases[] = {
        {200, R"(["text"])", "Transcription failed: Unexpected response from the transcription service"},
        {200, R"({"transcript":"a"})", "Transcription failed: Unexpected response from the transcription service"},
        {200, R"({"text":5})", "Transcription failed: Unexpected response from the transcription service"},
        {200, "text", "Transcription failed: Unexpected response from the transcription service"},
        {500, longPage, "Transcription failed: HTTP 500: " + QString::fromLatin1(longPage.left(200))},
        {401, "\xff\xfe bad", "Transcription failed: HTTP 401: "},
        {429, "", "Transcription failed: HTTP 429: "},
    };
    RemoteWhisperEngine engine(configuration());
    for (const auto& c : cases) {
        server.enqueue({c.status, {}, c.body});
        EXPECT_EQ(awaitError<TranscriptionError>(engine.transcribe(samples, std::nullopt)), c.description)
            << c.status << " " << c.body.constData();
    }
}

TEST_F(RemoteWhisperEngineTest, TimeOutAndTransportFailures)
{
    auto config = configuration();
    config.timeoutSeconds = 0.3;
    server.enqueue({200, {}, {}, Seconds{0}, test::ScriptedResponse::Ending::stall});
    EXPECT_EQ(awaitError<TranscriptionError>(RemoteWhisperEngine(config).transcribe(samples, std::nullopt)),
              "Transcription failed: Transcription service timed out");

    config.baseURL = test::closedPortURL().toString() + "/v1";
    EXPECT_FALSE(awaitError<HttpTransportError>(RemoteWhisperEngine(config).transcribe(samples, std::nullopt))
                     .isEmpty());
}

TEST_F(RemoteWhisperEngineTest, PrepareOnlyValidatesInOrder)
{
    const struct {
        QString apiKey;
        QString model;
        QString baseURL;
        QString description;
    } cases[] = {
        {"", "", "not a url", "Transcription failed: No API key for the transcription service"},
        {"k", "", "not a url", "Transcription failed: No transcription model selected"},
        {"k", "m", "not a url", "Transcription failed: Invalid transcription endpoint: not a url"},
        {"k", "m", "", "Transcription failed: Invalid transcription endpoint: "},
    };
    for (const auto& c : cases) {
        RemoteWhisperEngine engine(with(c.baseURL, c.apiKey, c.model));
        EXPECT_EQ(awaitError<TranscriptionError>(engine.prepare()), c.description);
    }
    RemoteWhisperEngine valid(configuration());
    await(valid.prepare());
    EXPECT_EQ(awaitError<TranscriptionError>(RemoteWhisperEngine(with("bad url", "k", "m")).transcribe(samples, {})),
              "Transcription failed: Invalid transcription endpoint: bad url");
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
} // namespace kestrune
