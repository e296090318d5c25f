#include "core/cloud/KestruneCloudClient.h"
#include "core/log/Log.h"
#include "core/refinement/NativeCleanupServices.h"
#include "core/refinement/TermDictionary.h"
#include "core/settings/KestruneSettings.h"
#include "core/settings/QSettingsDefaultsStore.h"
#include "core/speech/ProviderFactory.h"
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
    settings.setASRProvider(ASRProvider::deapi); // uploads m4a: the failing encoder logs a fallback
    settings.setAPIKey(secrets[0], ASRProvider::deapi);
    settings.setASRBaseURL(base);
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

    for (const test::ScriptedResponse& response :
         {test::ScriptedResponse{401, {}, R"({"error":"invalid api key"})"}, test::ScriptedResponse{500, {}, "<html/>"},
          test::ScriptedResponse{200, {}, "{}"}}) {
        for (int i = 0; i < 6; ++i)
            server.enqueue(response);
        const auto engine = factory.makeEngine(settings, [](const SpeechModelLoadState&) {});
        record(engine->transcribe(samples, QString("Kestrune")));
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
    EXPECT_GE(messages.size(), 20);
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
