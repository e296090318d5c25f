#include "core/contracts/TranscriptionError.h"
#include "core/refinement/NativeCleanupServices.h"
#include "core/refinement/NoCleanup.h"
#include "core/refinement/OpenAICompatibleCleanupService.h"
#include "core/settings/KestruneSettings.h"
#include "core/speech/CloudTranscriptionEngine.h"
#include "core/speech/LocalWhisperEngine.h"
#include "core/speech/ParakeetEngine.h"
#include "core/speech/ProviderFactory.h"
#include "core/speech/RemoteWhisperEngine.h"
#include "support/InMemorySecretStore.h"
#include "support/NetworkTesting.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

class ProviderFactoryTest : public ::testing::Test {
protected:
    ProviderFactory::Environment environment()
    {
        ProviderFactory::Environment e;
        e.aacEncoder = aac;
        e.cloudBaseURL = "https://cloud.kestrune.test/";
        e.productWebsite = "https://kestrune.test";
        return e;
    }
    std::shared_ptr<TranscriptionEngine> engine(const ProviderFactory& factory)
    {
        states.clear();
        return factory.makeEngine(settings, [this](const SpeechModelLoadState& state) { states.push_back(state); });
    }

    std::shared_ptr<test::InMemorySecretStore> secrets = std::make_shared<test::InMemorySecretStore>();
    KestruneSettings settings{std::make_shared<InMemoryDefaultsStore>(), Keychain(secrets)};
    std::shared_ptr<const AACEncoder> aac = std::make_shared<test::FakeAACEncoder>(QByteArray("aac"));
    std::vector<SpeechModelLoadState> states;
};

TEST_F(ProviderFactoryTest, RemoteEngineFromTheSettings)
{
    ProviderFactory factory(environment());
    settings.setTranscriptionSource(TranscriptionSource::remote);
    settings.setASRProvider(ASRProvider::deapi);
    settings.setSpokenLanguages({"pl", "en"});
    settings.setAPIKey("dk", ASRProvider::deapi);
    settings.setASRBaseURL("https://asr.kestrune.test/v1/");

    const std::shared_ptr<TranscriptionEngine> built = engine(factory);
    const auto* remote = dynamic_cast<RemoteWhisperEngine*>(built.get());
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(states, std::vector{SpeechModelLoadState::ready()});
    // The stored address belongs to the custom provider only.
    EXPECT_EQ(remote->configuration().baseURL, ASRProvider(ASRProvider::deapi).defaultBaseURL());
    EXPECT_EQ(remote->configuration().apiKey, "dk");
    EXPECT_EQ(remote->configuration().model, "WhisperLargeV3");
    EXPECT_EQ(remote->configuration().language, "pl");
    EXPECT_EQ(remote->configuration().uploadFormat, AudioUploadFormat::m4a);
    EXPECT_EQ(remote->configuration().timeoutSeconds, 30);
    EXPECT_EQ(remote->configuration().aacEncoder, aac);

    settings.setASRProvider(ASRProvider::custom);
    settings.setAPIKey("ck", ASRProvider::custom);
    settings.setSpokenLanguages({});
    std::shared_ptr<TranscriptionEngine> custom = engine(factory);
    remote = dynamic_cast<RemoteWhisperEngine*>(custom.get());
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(states, std::vector{SpeechModelLoadState::ready()});
    EXPECT_EQ(remote->configuration().baseURL, "https://asr.kestrune.test/v1");
    EXPECT_EQ(remote->configuration().uploadFormat, AudioUploadFormat::wav);
    EXPECT_EQ(remote->configuration().language, std::nullopt);
    EXPECT_EQ(test::awaitError<TranscriptionError>(custom->prepare()), "Transcription failed: No transcription model selected");
}

TEST_F(ProviderFactoryTest, MissingCredentialsGiveAnUnavailableEngine)
{
    ProviderFactory factory(environment());
    settings.setTranscriptionSource(TranscriptionSource::remote);
    settings.setASRProvider(ASRProvider::deapi);
    std::shared_ptr<TranscriptionEngine> noKey = engine(factory);
    EXPECT_EQ(states, std::vector{SpeechModelLoadState::failed("No API key for deAPI")});
    EXPECT_EQ(test::awaitError<TranscriptionError>(noKey->prepare()), "Transcription failed: No API key for deAPI");
    EXPECT_EQ(test::awaitError<TranscriptionError>(noKey->transcribe({0.1f}, std::nullopt)),
              "Transcription failed: No API key for deAPI");

    settings.setTranscriptionSource(TranscriptionSource::cloud);
    factory.cloudCredentials = CloudCredentials{{"https://llm.test/v1", "m", "k"}};
    std::shared_ptr<TranscriptionEngine> noToken = engine(factory);
    EXPECT_EQ(states, std::vector{SpeechModelLoadState::failed("Sign in to Kestrune Cloud in Settings › Speech")});
    EXPECT_EQ(test::awaitError<TranscriptionError>(noToken->prepare()),
              "Transcription failed: Sign in to Kestrune Cloud in Settings › Speech");

    // The on-device engines come from outside the core; without them the source is unavailable.
    settings.setTranscriptionSource(TranscriptionSource::onDevice);
    engine(factory);
    EXPECT_EQ(states, std::vector{SpeechModelLoadState::failed(ProviderFactory::onDeviceUnavailableMessage)});
}

TEST_F(ProviderFactoryTest, CloudEngineAndOnDeviceMaker)
{
    ProviderFactory::Environment e = environment();
    int onDeviceCalls = 0;
    e.makeOnDeviceEngine = [&](const KestruneSettings&, ProviderFactory::LoadStateCallback) {
        ++onDeviceCalls;
        return std::make_shared<UnavailableTranscriptionEngine>("on-device");
    };
    ProviderFactory factory(e);
    std::shared_ptr<TranscriptionEngine> built = engine(factory);
    EXPECT_EQ(dynamic_cast<UnavailableTranscriptionEngine*>(built.get())->message(), "on-device");
    EXPECT_EQ(onDeviceCalls, 1);
    EXPECT_TRUE(states.empty());

    settings.setTranscriptionSource(TranscriptionSource::cloud);
    settings.setSpokenLanguages({"pl", "en"});
    factory.cloudCredentials = CloudCredentials{{"https://llm.test/v1", "m", "k"}};
    factory.cloudSessionToken = "tok";
    built = engine(factory);
    const auto* cloud = dynamic_cast<CloudTranscriptionEngine*>(built.get());
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(states, std::vector{SpeechModelLoadState::ready()});
    EXPECT_EQ(cloud->configuration().baseURL, "https://cloud.kestrune.test");
    EXPECT_EQ(cloud->configuration().sessionToken, "tok");
    EXPECT_EQ(cloud->configuration().language, "pl");
    EXPECT_EQ(cloud->configuration().timeoutSeconds, 30);
}

// The recognizer is only handed on; the engine itself is tested on its own.
class NoParakeetRecognizer final : public ParakeetRecognizer {
public:
    Task<QString> downloadModels(ProgressHandler) override { co_return QString(); }
    Task<std::shared_ptr<Models>> loadModels(QString, ProgressHandler) override { co_return nullptr; }
    Task<std::shared_ptr<Manager>> makeManager(std::shared_ptr<Models>) override { co_return nullptr; }
};

TEST_F(ProviderFactoryTest, ParakeetEngineForTheParakeetModel)
{
    ProviderFactory::Environment e = environment();
    ModelStore::Configuration store;
    store.directory = QStringLiteral("/models/of/this/program");
    e.modelStore = ModelStore(store);
    QStringList storesSeen;
    e.parakeetRecognizers = [&](const ModelStore& from) {
        storesSeen.append(from.configuration().directory);
        return std::make_shared<NoParakeetRecognizer>();
    };
    int onDeviceCalls = 0;
    e.makeOnDeviceEngine = [&](const KestruneSettings&, ProviderFactory::LoadStateCallback) {
        ++onDeviceCalls;
        return std::make_shared<UnavailableTranscriptionEngine>("whisper");
    };
    ProviderFactory factory(e);
    settings.setTranscriptionSource(TranscriptionSource::onDevice);
    settings.setModel(OnDeviceModel::parakeetTDT06BV3);
    settings.setSpokenLanguages({"pl", "en"});
    std::shared_ptr<TranscriptionEngine> built = engine(factory);
    const auto* parakeet = dynamic_cast<ParakeetEngine*>(built.get());
    ASSERT_NE(parakeet, nullptr);
    EXPECT_EQ(parakeet->language(), "pl");
    EXPECT_EQ(parakeet->loadState(), SpeechModelLoadState::idle());
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(onDeviceCalls, 0);
    EXPECT_EQ(storesSeen, QStringList{store.directory});

    settings.setSpokenLanguages({});
    built = engine(factory);
    EXPECT_EQ(dynamic_cast<ParakeetEngine*>(built.get())->language(), std::nullopt);

    // A Whisper model without the Whisper recognizers still comes from the on-device maker.
    settings.setModel(OnDeviceModel::smallEN);
    built = engine(factory);
    EXPECT_EQ(dynamic_cast<UnavailableTranscriptionEngine*>(built.get())->message(), "whisper");

    // Without a store there is no model file: no Parakeet engine either.
    e.modelStore.reset();
    settings.setModel(OnDeviceModel::parakeetTDT06BV3);
    built = engine(ProviderFactory(e));
    EXPECT_EQ(dynamic_cast<ParakeetEngine*>(built.get()), nullptr);
    EXPECT_EQ(storesSeen.size(), 2);
}

// A package that is never asked for anything: the factory only builds the engine.
class UnusedWhisperPackage final : public WhisperRecognizerPackage {
public:
    Task<QString> download(QString, ProgressHandler) override { throw std::logic_error("download"); }
    Task<std::shared_ptr<WhisperRecognizer>> makeRecognizer(Configuration) override { throw std::logic_error("load"); }
};

TEST_F(ProviderFactoryTest, OnDeviceWhisperEngineGetsEveryDeclaredLanguage)
{
    ProviderFactory::Environment e = environment();
    ModelStore::Configuration store;
    store.directory = QStringLiteral("/models/of/this/program");
    e.modelStore = ModelStore(store);
    QStringList storesSeen;
    e.whisperRecognizers = [&](const ModelStore& from) {
        storesSeen.append(from.configuration().directory);
        return std::make_shared<UnusedWhisperPackage>();
    };
    ProviderFactory factory(e);
    settings.setTranscriptionSource(TranscriptionSource::onDevice);
    settings.setModel(OnDeviceModel::smallEN);
    settings.setSpokenLanguages({"pl", "en"});
    std::shared_ptr<TranscriptionEngine> built = engine(factory);
    const auto* whisper = dynamic_cast<LocalWhisperEngine*>(built.get());
    ASSERT_NE(whisper, nullptr);
    EXPECT_EQ(whisper->model(), OnDeviceModel::smallEN);
    EXPECT_EQ(whisper->spokenLanguages(), (QStringList{"pl", "en"}));
    EXPECT_EQ(whisper->loadState(), SpeechModelLoadState::idle());
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(storesSeen, QStringList{store.directory});

    // The Parakeet model is not built as a Whisper engine.
    settings.setModel(OnDeviceModel::parakeetTDT06BV3);
    built = engine(factory);
    EXPECT_EQ(dynamic_cast<LocalWhisperEngine*>(built.get()), nullptr);

    // Without a store there are no model files: no Whisper engine either.
    e.modelStore.reset();
    settings.setModel(OnDeviceModel::smallEN);
    built = engine(ProviderFactory(e));
    EXPECT_EQ(dynamic_cast<LocalWhisperEngine*>(built.get()), nullptr);
    EXPECT_EQ(states, std::vector{SpeechModelLoadState::failed(ProviderFactory::onDeviceUnavailableMessage)});
    EXPECT_EQ(storesSeen.size(), 1);
}

TEST_F(ProviderFactoryTest, CleanerChoice)
{
    ProviderFactory factory(environment());
    // Default: Gemini without a key.
    EXPECT_NE(dynamic_cast<NoCleanup*>(factory.makeCleaner(settings).get()), nullptr);

    settings.setGeminiAPIKey("AIza");
    auto cleaner = factory.makeCleaner(settings);
    const auto* gemini = dynamic_cast<GeminiCleanupService*>(cleaner.get());
    ASSERT_NE(gemini, nullptr);
    EXPECT_EQ(gemini->model(), "gemini-3.1-flash-lite");
    EXPECT_EQ(gemini->timeoutSeconds(), 3);
    EXPECT_TRUE(gemini->baseURL().endsWith("/v1beta"));

    settings.setCleanupProvider(CleanupProvider::anthropic);
    settings.setAPIKey("sk-ant", CleanupProvider::anthropic);
    settings.setCleanupBaseURL("https://ignored.test");
    cleaner = factory.makeCleaner(settings);
    const auto* anthropic = dynamic_cast<AnthropicCleanupService*>(cleaner.get());
    ASSERT_NE(anthropic, nullptr);
    EXPECT_EQ(anthropic->model(), "claude-haiku-4-5");
    EXPECT_EQ(anthropic->timeoutSeconds(), 8);
    EXPECT_EQ(anthropic->baseURL(), CleanupProvider(CleanupProvider::anthropic).defaultBaseURL());

    settings.setCleanupProvider(CleanupProvider::custom);
    settings.setAPIKey("ck", CleanupProvider::custom);
    settings.setCleanupBaseURL("http://127.0.0.1:8080/v1/");
    settings.setCleanupModel("llama");
    cleaner = factory.makeCleaner(settings);
    const auto* custom = dynamic_cast<OpenAICompatibleCleanupService*>(cleaner.get());
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->configuration().baseURL, "http://127.0.0.1:8080/v1");
    EXPECT_EQ(custom->configuration().apiKey, "ck");
    EXPECT_EQ(custom->configuration().model, "llama");
    EXPECT_EQ(custom->configuration().timeoutSeconds, 8);
    EXPECT_EQ(custom->configuration().refererHeader, "https://kestrune.test");
    EXPECT_EQ(custom->configuration().titleHeader, "Kestrune");

    // Cloud source with credentials: the cloud endpoint, whatever the user's own provider says.
    settings.setCleanupProvider(CleanupProvider::gemini);
    settings.setGeminiAPIKey("");
    settings.setTranscriptionSource(TranscriptionSource::cloud);
    factory.cloudCredentials = CloudCredentials{{"https://llm.kestrune.test/v1/", "cloud-model", "cloud-key"}};
    cleaner = factory.makeCleaner(settings);
    const auto* cloud = dynamic_cast<OpenAICompatibleCleanupService*>(cleaner.get());
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->configuration().baseURL, "https://llm.kestrune.test/v1");
    EXPECT_EQ(cloud->configuration().model, "cloud-model");
    EXPECT_EQ(cloud->configuration().apiKey, "cloud-key");

    settings.setCleanupEnabled(false);
    EXPECT_NE(dynamic_cast<NoCleanup*>(factory.makeCleaner(settings).get()), nullptr);
}

} // namespace
} // namespace kestrune
