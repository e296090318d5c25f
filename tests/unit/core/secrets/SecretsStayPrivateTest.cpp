#include "core/cloud/KestruneCloudClient.h"
#include "core/log/Log.h"
#include "core/refinement/NativeCleanupServices.h"
#include "core/refinement/TermDictionary.h"
#include "core/settings/KestruneSettings.h"
#include "core/settings/QSettingsDefaultsStore.h"
#include "core/speech/ProviderFactory.h"
#include "core/speech/RemoteWhisperEngine.h"
#include "support/InMemorySecretStore.h"
#include "support/NetworkTesting.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Keys and the session token go to the servers that need them and into the keychain, and nowhere
// else: not into log lines, error messages or the settings file, whatever fails.
TEST(SecretsStayPrivate, FailingRequestsNeverRevealKeys)
{
    const QStringList secrets{"dk-PLANTED-deapi-1", "sk-PLANTED-custom-2", "AIza-PLANTED-gemini-3",
                              "sk-ant-PLANTED-4", "tok-PLANTED-cloud-5", "ck-PLANTED-cloudcleanup-6"};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settingsFile = dir.filePath("Kestrune.conf");
    auto secretStore = std::make_shared<test::InMemorySecretStore>();
    KestruneSettings settings(std::make_shared<QSettingsDefaultsStore>(settingsFile), Keychain(secretStore));
    test::TestHttpServer server;
    const QString base = server.url("/v1").toString();

    settings.setTranscriptionSource(TranscriptionSource::remote);
    settings.setASRProvider(ASRProvider::custom);
    settings.setAPIKey(secrets[0], ASRProvider::custom);
    settings.setASRBaseURL(base);
    settings.setASRModel("m");
    settings.setCleanupProvider(CleanupProvider::custom);
    settings.setAPIKey(secrets[1], CleanupProvider::custom);
    settings.setCleanupBaseURL(base);
    settings.setCleanupModel("m");
    settings.setGeminiAPIKey(secrets[2]);
    settings.setAPIKey(secrets[3], CleanupProvider::anthropic);
    auto tokens = std::make_shared<KeychainCloudTokenStore>(settings.keychain());
    tokens->setToken(secrets[4]);

    log::ScopedCapture capture;
    QStringList messages;
    // Some answers count as success for some services (an empty account); only failures matter here.
    auto record = [&](auto task) {
        try {
            test::await(task);
        } catch (const std::exception& error) {
            messages << QString::fromUtf8(error.what());
        }
    };

    ProviderFactory::Environment environment;
    environment.aacEncoder = std::make_shared<test::FakeAACEncoder>(std::nullopt); // logs a fallback
    environment.cloudBaseURL = base;
    ProviderFactory factory(environment);
    const TermDictionary dictionary = settings.dictionary();
    const std::vector<float> samples(1600, 0.1f);

    // The last server echoes whatever credential it was sent, as some providers' errors do.
    const auto echo = [](const test::RecordedRequest& request) {
        const QByteArray sent = request.header("Authorization") + request.header("x-api-key")
            + request.header("x-goog-api-key");
        return test::ScriptedResponse{401, {}, R"({"error":"Incorrect API key provided: )" + sent + R"("})"};
    };
    const auto fixed = [](test::ScriptedResponse response) {
        return [response](const test::RecordedRequest&) { return response; };
    };
    for (const test::Responder& responder :
         {test::Responder(fixed({401, {}, R"({"error":"invalid api key"})"})), test::Responder(fixed({500, {}, "<html/>"})),
          test::Responder(fixed({200, {}, "{}"})), test::Responder(echo)}) {
        for (int i = 0; i < 7; ++i)
            server.enqueue(responder);
        const auto engine = factory.makeEngine(settings, [](const SpeechModelLoadState&) {});
        record(engine->transcribe(samples, QString("Kestrune")));
        // An m4a upload whose encoder fails logs its fallback.
        record(RemoteWhisperEngine({base, secrets[0], "m", std::nullopt, AudioUploadFormat::m4a, 30,
                                    environment.aacEncoder})
                   .transcribe(samples, std::nullopt));
        record(factory.makeCleaner(settings)->clean("text", dictionary));
        record(GeminiCleanupService(secrets[2], "m", 3, base).clean("text", dictionary));
        record(AnthropicCleanupService(secrets[3], "m", 8, base).clean("text", dictionary));
        KestruneCloudClient client(base, tokens);
        record(client.refreshAccount());
        factory.cloudSessionToken = secrets[4];
        factory.cloudCredentials = CloudCredentials{{base, "m", secrets[5]}};
        settings.setTranscriptionSource(TranscriptionSource::cloud);
        record(factory.makeEngine(settings, [](const SpeechModelLoadState&) {})->transcribe(samples, std::nullopt));
        record(factory.makeCleaner(settings)->clean("text", dictionary));
        settings.setTranscriptionSource(TranscriptionSource::remote);
    }
    // Unreachable and unparsable addresses.
    const QString closed = test::closedPortURL().toString();
    settings.setASRBaseURL(closed);
    record(factory.makeEngine(settings, [](const SpeechModelLoadState&) {})->transcribe(samples, std::nullopt));
    record(KestruneCloudClient(closed, tokens).refreshCredentials());
    settings.setCleanupBaseURL("not a url");
    record(factory.makeCleaner(settings)->clean("text", dictionary));

    // The keys did reach the servers, so the test looked in the right places.
    bool sawKey = false;
    for (const test::RecordedRequest& request : server.requests())
        sawKey = sawKey || request.header("Authorization").contains("PLANTED");
    EXPECT_TRUE(sawKey);
    EXPECT_GE(messages.size(), 30);
    EXPECT_FALSE(capture.entries().empty());

    QFile file(settingsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray fileContents = file.readAll();
    EXPECT_TRUE(fileContents.contains("asrBaseURL"));
    for (const QString& secret : secrets) {
        for (const QString& message : messages)
            EXPECT_FALSE(message.contains(secret)) << message.toStdString();
        for (const log::Entry& entry : capture.entries())
            EXPECT_FALSE(entry.text.contains(secret)) << entry.text.toStdString();
        EXPECT_FALSE(fileContents.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(fileContents.contains("PLANTED"));
    }
}

} // namespace
} // namespace kestrune
