#include "core/settings/KestruneSettings.h"
#include "core/settings/QSettingsDefaultsStore.h"
#include "support/InMemorySecretStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune {
namespace {

// Every test runs over the in-memory store and over a real INI file; `reopen()` builds a new
// settings object over a fresh store of the same kind and content, as a restart would.
class KestruneSettingsTest : public ::testing::TestWithParam<bool> {
protected:
    bool usesFile() const { return GetParam(); }

    std::shared_ptr<DefaultsStore> makeStore()
    {
        if (usesFile())
            return std::make_shared<QSettingsDefaultsStore>(dir.filePath("Kestrune.conf"));
        if (!memory)
            memory = std::make_shared<InMemoryDefaultsStore>();
        return memory;
    }
    std::unique_ptr<KestruneSettings> reopen()
    {
        store = makeStore();
        return std::make_unique<KestruneSettings>(store, Keychain(secrets));
    }
    // Writes raw entries as an earlier version or a hand-edited file would.
    void seed(const QString& key, const QVariant& value) { makeStore()->setObject(key, value); }

    QTemporaryDir dir;
    std::shared_ptr<InMemoryDefaultsStore> memory;
    std::shared_ptr<DefaultsStore> store;
    std::shared_ptr<test::InMemorySecretStore> secrets = std::make_shared<test::InMemorySecretStore>();
};

TEST_P(KestruneSettingsTest, FreshStoreGivesTheDefaults)
{
    const auto settings = reopen();
    EXPECT_EQ(settings->binding(), HotkeyBinding::rightControlKey());
    EXPECT_EQ(settings->binding().keyCode, 97);
    EXPECT_EQ(settings->hotkeyMode(), HotkeyMode::hybrid);
    EXPECT_EQ(settings->model(), OnDeviceModel::largeV3Turbo);
    EXPECT_EQ(settings->dictionary().terms, QStringList{"Kestrune"});
    EXPECT_TRUE(settings->cleanupEnabled());
    EXPECT_EQ(settings->cleanupProvider(), CleanupProvider::gemini);
    EXPECT_EQ(settings->cleanupModel(), QString());
    EXPECT_EQ(settings->cleanupBaseURL(), QString());
    EXPECT_EQ(settings->transcriptionSource(), TranscriptionSource::onDevice);
    EXPECT_EQ(settings->asrProvider(), ASRProvider::groq);
    EXPECT_EQ(settings->asrModel(), QString());
    EXPECT_EQ(settings->asrBaseURL(), QString());
    EXPECT_TRUE(settings->playFeedbackSounds());
    EXPECT_EQ(settings->onboardingVersion(), 0);
    EXPECT_FALSE(settings->onboardingWasPresented());
    EXPECT_FALSE(settings->keepOnClipboard());
    EXPECT_FALSE(settings->livePreviewEnabled());
    EXPECT_FALSE(settings->voiceFilterEnabled());
    EXPECT_EQ(settings->voiceEmbedding(), std::nullopt);
    EXPECT_EQ(settings->voiceEmbeddingModel(), QString());
    EXPECT_TRUE(settings->spokenLanguages().isEmpty());
    EXPECT_TRUE(settings->terminalWindowClasses().isEmpty());
    EXPECT_EQ(settings->primaryLanguage(), std::nullopt);
    EXPECT_FALSE(settings->hadLegacyConfiguration());
    EXPECT_TRUE(settings->needsOnboarding());
    // Reading never writes.
    EXPECT_FALSE(store->contains("binding"));
}

TEST_P(KestruneSettingsTest, EveryPropertyIsWrittenThroughAndReadBack)
{
    {
        const auto settings = reopen();
        settings->setBinding(HotkeyBinding::f13Key());
        settings->setHotkeyMode(HotkeyMode::toggleOnly);
        settings->setModel(OnDeviceModel::parakeetTDT06BV3);
        settings->setDictionary(TermDictionary{{"Zoë", " gRPC "}});
        settings->setCleanupEnabled(false);
        settings->setCleanupProvider(CleanupProvider::openRouter);
        settings->setCleanupModel(" ");
        settings->setCleanupBaseURL("http://127.0.0.1:8080/v1/");
        settings->setTranscriptionSource(TranscriptionSource::cloud);
        settings->setASRProvider(ASRProvider::deapi);
        settings->setASRModel("WhisperLargeV3Ct2");
        settings->setASRBaseURL("https://example.test/v1");
        settings->setPlayFeedbackSounds(false);
        settings->setOnboardingVersion(3);
        settings->setOnboardingWasPresented(true);
        settings->setKeepOnClipboard(true);
        settings->setLivePreviewEnabled(true);
        settings->setVoiceFilterEnabled(true);
        settings->setVoiceEmbedding(std::vector<float>{0.1f, -2.5f, 1e-7f});
        settings->setVoiceEmbeddingModel("sha256:8a71d4");
        settings->setSpokenLanguages({"pl", "en"});
        settings->setTerminalWindowClasses({"Eterm", "cool-retro-term"});
    }
    const auto settings = reopen();
    EXPECT_EQ(settings->binding(), HotkeyBinding::f13Key());
    EXPECT_EQ(settings->hotkeyMode(), HotkeyMode::toggleOnly);
    EXPECT_EQ(settings->model(), OnDeviceModel::parakeetTDT06BV3);
    EXPECT_EQ(settings->dictionary().terms, (QStringList{"Zoë", " gRPC "}));
    EXPECT_FALSE(settings->cleanupEnabled());
    EXPECT_EQ(settings->cleanupProvider(), CleanupProvider::openRouter);
    EXPECT_EQ(settings->cleanupModel(), " ");
    EXPECT_EQ(settings->cleanupBaseURL(), "http://127.0.0.1:8080/v1/");
    EXPECT_EQ(settings->transcriptionSource(), TranscriptionSource::cloud);
    EXPECT_EQ(settings->asrProvider(), ASRProvider::deapi);
    EXPECT_EQ(settings->asrModel(), "WhisperLargeV3Ct2");
    EXPECT_EQ(settings->asrBaseURL(), "https://example.test/v1");
    EXPECT_FALSE(settings->playFeedbackSounds());
    EXPECT_EQ(settings->onboardingVersion(), 3);
    EXPECT_TRUE(settings->onboardingWasPresented());
    EXPECT_TRUE(settings->keepOnClipboard());
    EXPECT_TRUE(settings->livePreviewEnabled());
    EXPECT_TRUE(settings->voiceFilterEnabled());
    EXPECT_EQ(settings->voiceEmbedding(), (std::vector<float>{0.1f, -2.5f, 1e-7f}));
    EXPECT_EQ(settings->voiceEmbeddingModel(), "sha256:8a71d4");
    EXPECT_EQ(settings->spokenLanguages(), (QStringList{"pl", "en"}));
    EXPECT_EQ(settings->primaryLanguage(), "pl");
    EXPECT_EQ(settings->terminalWindowClasses(), (QStringList{"Eterm", "cool-retro-term"}));
    EXPECT_TRUE(settings->hadLegacyConfiguration());

    // The stored forms.
    EXPECT_EQ(store->data("hotkeyMode"), QByteArray("\"toggleOnly\""));
    EXPECT_EQ(store->data("model"), QByteArray("\"nvidia_parakeet-tdt-0.6b-v3\""));
    EXPECT_EQ(store->data("language"), QByteArray("[\"pl\",\"en\"]"));
    EXPECT_EQ(store->data("terminalWindowClasses"), QByteArray("[\"Eterm\",\"cool-retro-term\"]"));
    EXPECT_EQ(store->data("voiceEmbedding"), QByteArray("[0.1,-2.5,1e-07]"));
    EXPECT_EQ(store->data("dictionary"), QByteArray("{\"terms\":[\"Zoë\",\" gRPC \"]}"));
    EXPECT_EQ(store->data("binding"), QByteArray(R"({"displayName":"F13","keyCode":183})"));
    EXPECT_EQ(store->boolean("keepOnClipboard"), true);
    EXPECT_EQ(store->integer("onboardingVersion"), 3);
    EXPECT_EQ(store->string("asrModel"), "WhisperLargeV3Ct2");
    EXPECT_EQ(store->string("voiceEmbeddingModel"), "sha256:8a71d4");
}

TEST_P(KestruneSettingsTest, EnumerationIsStoredAsItsQuotedRawValue)
{
    const auto settings = reopen();
    settings->setHotkeyMode(HotkeyMode::hybrid);
    EXPECT_EQ(store->data("hotkeyMode"), QByteArray("\"hybrid\""));
    EXPECT_EQ(store->data("hotkeyMode")->size(), 8);
}

TEST_P(KestruneSettingsTest, LegacyMarkersAreTheKeysEarlierVersionsWrote)
{
    const struct {
        const char* key;
        QVariant value;
        bool legacy;
    } cases[] = {
        {"keepOnClipboard", false, true},
        {"language", QStringLiteral("not data"), true},
        {"asrBaseURL", QString(), true},
        {"binding", QByteArray("garbage"), true},
        {"voiceEmbedding", QByteArray("null"), false},
        {"onboardingVersion", qint64(1), false},
        {"onboardingWasPresented", true, false},
        {"somethingElse", true, false},
    };
    for (const auto& c : cases) {
        memory.reset();
        QTemporaryDir caseDir;
        dir.swap(caseDir);
        seed(c.key, c.value);
        EXPECT_EQ(reopen()->hadLegacyConfiguration(), c.legacy) << c.key;
    }
}

TEST_P(KestruneSettingsTest, WrongTypesAndUndecodableValuesGiveDefaultsAndStayUntouched)
{
    seed("hotkeyMode", QStringLiteral("holdOnly"));               // text, not data
    seed("language", QStringLiteral("[\"pl\"]"));                 // text, not data
    seed("model", QByteArray("\"openai_whisper-tiny\""));          // unknown case
    seed("cleanupProvider", QByteArray("\"openrouter\""));         // wrong case spelling
    seed("dictionary", QByteArray("{\"terms\":\"Kestrune\"}"));    // wrong shape
    seed("binding", QByteArray("{\"keyCode\":97}"));              // missing member
    seed("voiceEmbedding", QByteArray("[1e300]"));                // out of float range
    seed("transcriptionSource", QByteArray("\"remote\"] [\"x\""));
    seed("cleanupEnabled", QByteArray("false"));                   // data, not a Boolean
    seed("keepOnClipboard", QStringLiteral("yes"));
    seed("onboardingVersion", QStringLiteral("two"));
    const auto settings = reopen();
    EXPECT_EQ(settings->hotkeyMode(), HotkeyMode::hybrid);
    EXPECT_TRUE(settings->spokenLanguages().isEmpty());
    EXPECT_EQ(settings->model(), OnDeviceModel::largeV3Turbo);
    EXPECT_EQ(settings->cleanupProvider(), CleanupProvider::gemini);
    EXPECT_EQ(settings->dictionary(), TermDictionary::defaultDictionary());
    EXPECT_EQ(settings->binding(), HotkeyBinding::defaultBinding());
    EXPECT_EQ(settings->voiceEmbedding(), std::nullopt);
    EXPECT_EQ(settings->transcriptionSource(), TranscriptionSource::onDevice);
    EXPECT_TRUE(settings->cleanupEnabled());
    EXPECT_FALSE(settings->keepOnClipboard());
    EXPECT_EQ(settings->onboardingVersion(), 0);
    EXPECT_EQ(store->string("hotkeyMode"), "holdOnly");
    EXPECT_EQ(store->data("binding"), QByteArray("{\"keyCode\":97}"));
}

TEST_P(KestruneSettingsTest, ChangeSignalsFireOnlyForRealChangesButEveryAssignmentIsStored)
{
    const auto settings = reopen();
    int modeChanges = 0;
    int embeddingChanges = 0;
    QObject::connect(settings.get(), &KestruneSettings::hotkeyModeChanged, [&] { ++modeChanges; });
    QObject::connect(settings.get(), &KestruneSettings::voiceEmbeddingChanged, [&] { ++embeddingChanges; });

    settings->setHotkeyMode(HotkeyMode::hybrid);
    EXPECT_EQ(modeChanges, 0);
    EXPECT_EQ(store->data("hotkeyMode"), QByteArray("\"hybrid\""));
    settings->setHotkeyMode(HotkeyMode::holdOnly);
    settings->setHotkeyMode(HotkeyMode::holdOnly);
    EXPECT_EQ(modeChanges, 1);

    settings->setVoiceEmbedding(std::nullopt);
    EXPECT_EQ(embeddingChanges, 0);
    EXPECT_EQ(store->data("voiceEmbedding"), QByteArray("null"));
    settings->setVoiceEmbedding(std::vector<float>{});
    EXPECT_EQ(embeddingChanges, 1);
    EXPECT_EQ(store->data("voiceEmbedding"), QByteArray("[]"));
}

TEST_P(KestruneSettingsTest, ValueJsonCannotHoldIsKeptInMemoryButNotStored)
{
    const auto settings = reopen();
    settings->setVoiceEmbedding(std::vector<float>{0.5f});
    settings->setVoiceEmbedding(std::vector<float>{std::numeric_limits<float>::quiet_NaN()});
    ASSERT_TRUE(settings->voiceEmbedding().has_value());
    EXPECT_TRUE(std::isnan(settings->voiceEmbedding()->front()));
    EXPECT_EQ(store->data("voiceEmbedding"), QByteArray("[0.5]"));
}

TEST_P(KestruneSettingsTest, ResolvedModelsAndAddressesFallBackOnlyWhenEmpty)
{
    const auto settings = reopen();
    EXPECT_EQ(settings->resolvedCleanupModel(), "gemini-3.1-flash-lite");
    EXPECT_EQ(settings->resolvedCleanupBaseURL(), CleanupProvider(CleanupProvider::gemini).defaultBaseURL());
    EXPECT_EQ(settings->resolvedASRModel(), "whisper-large-v3-turbo");
    EXPECT_TRUE(settings->resolvedASRBaseURL().endsWith("/openai/v1"));
    settings->setCleanupModel(" ");
    EXPECT_EQ(settings->resolvedCleanupModel(), " ");
    const std::pair<CleanupProvider, const char*> cleanupDefaults[] = {
        {CleanupProvider::anthropic, "claude-haiku-4-5"},
        {CleanupProvider::openRouter, "google/gemini-3.1-flash-lite"},
        {CleanupProvider::openAI, "gpt-5-mini"},
        {CleanupProvider::custom, ""},
    };
    settings->setCleanupModel("");
    for (const auto& [provider, model] : cleanupDefaults) {
        settings->setCleanupProvider(provider);
        EXPECT_EQ(settings->resolvedCleanupModel(), model);
    }
    EXPECT_EQ(settings->resolvedCleanupBaseURL(), QString());
    settings->setASRProvider(ASRProvider::openAI);
    EXPECT_EQ(settings->resolvedASRModel(), "whisper-1");
    EXPECT_TRUE(settings->resolvedASRBaseURL().endsWith("/v1"));
    settings->setASRProvider(ASRProvider::custom);
    EXPECT_EQ(settings->resolvedASRModel(), QString());
    EXPECT_EQ(settings->resolvedASRBaseURL(), QString());
    settings->setASRBaseURL("http://localhost:9000/v1");
    EXPECT_EQ(settings->resolvedASRBaseURL(), "http://localhost:9000/v1");
}

// An address typed for the custom provider stays with it: switching to a hosted provider sends
// that provider's key to the provider, not to the old custom host.
TEST_P(KestruneSettingsTest, StoredAddressesApplyOnlyToTheCustomProvider)
{
    const auto settings = reopen();
    settings->setASRProvider(ASRProvider::custom);
    settings->setASRBaseURL("http://192.168.1.5:9000/v1");
    settings->setCleanupProvider(CleanupProvider::custom);
    settings->setCleanupBaseURL("http://192.168.1.5:8080/v1");
    for (const ASRProvider provider : {ASRProvider::groq, ASRProvider::deapi, ASRProvider::openAI}) {
        settings->setASRProvider(provider);
        EXPECT_EQ(settings->resolvedASRBaseURL(), provider.defaultBaseURL());
    }
    for (const CleanupProvider provider : {CleanupProvider::gemini, CleanupProvider::anthropic,
                                           CleanupProvider::openRouter, CleanupProvider::openAI}) {
        settings->setCleanupProvider(provider);
        EXPECT_EQ(settings->resolvedCleanupBaseURL(), provider.defaultBaseURL());
    }
    settings->setASRProvider(ASRProvider::custom);
    settings->setCleanupProvider(CleanupProvider::custom);
    EXPECT_EQ(settings->resolvedASRBaseURL(), "http://192.168.1.5:9000/v1");
    EXPECT_EQ(settings->resolvedCleanupBaseURL(), "http://192.168.1.5:8080/v1");
}

TEST_P(KestruneSettingsTest, CustomCleanupIsConfiguredOnlyWithKeyModelAndAddress)
{
    const auto settings = reopen();
    settings->setCleanupProvider(CleanupProvider::custom);
    EXPECT_FALSE(settings->cleanupIsConfigured());
    settings->setAPIKey("sk-custom", CleanupProvider::custom);
    EXPECT_FALSE(settings->cleanupIsConfigured());
    settings->setCleanupModel("llama");
    EXPECT_FALSE(settings->cleanupIsConfigured());
    settings->setCleanupBaseURL("http://127.0.0.1:1234/v1");
    EXPECT_TRUE(settings->cleanupIsConfigured());
    settings->setCleanupEnabled(false);
    EXPECT_FALSE(settings->cleanupIsConfigured());
}

TEST_P(KestruneSettingsTest, ApiKeysLiveInTheKeychainNeverInTheStore)
{
    const auto settings = reopen();
    settings->setAPIKey("sk-openai", CleanupProvider::openAI);
    EXPECT_EQ(settings->apiKey(ASRProvider::openAI), "sk-openai");
    EXPECT_EQ(secrets->read(Keychain::service, "openai-api-key"), QByteArray("sk-openai"));
    settings->setGeminiAPIKey("gm");
    EXPECT_TRUE(settings->hasGeminiKey());
    EXPECT_EQ(settings->apiKey(CleanupProvider::gemini), "gm");
    settings->setAPIKey("gsk", ASRProvider::groq);
    EXPECT_EQ(secrets->read(Keychain::service, "groq-api-key"), QByteArray("gsk"));
    // A pasted key loses the white space around it, also one stored so by an earlier version.
    settings->setAPIKey(" sk-ant\n", CleanupProvider::anthropic);
    EXPECT_EQ(secrets->read(Keychain::service, "anthropic-api-key"), QByteArray("sk-ant"));
    secrets->write(Keychain::service, "deapi-api-key", "dk-1\r\n");
    EXPECT_EQ(settings->apiKey(ASRProvider::deapi), "dk-1");

    // The shared OpenAI item: clearing it on the cleanup side clears it for transcription too.
    settings->setAPIKey("", CleanupProvider::openAI);
    EXPECT_EQ(settings->apiKey(ASRProvider::openAI), QString());
    EXPECT_EQ(secrets->read(Keychain::service, "openai-api-key"), std::nullopt);
    settings->setGeminiAPIKey("");
    EXPECT_FALSE(settings->hasGeminiKey());
    if (usesFile()) {
        QFile file(dir.filePath("Kestrune.conf"));
        ASSERT_TRUE(!file.exists() || file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.exists() && file.readAll().contains("gsk"));
    }
}

TEST_P(KestruneSettingsTest, WithoutSecretServiceKeysReadEmptyAndTheWindowCanSaySo)
{
    const auto settings = reopen();
    EXPECT_TRUE(settings->canStoreAPIKeys());
    secrets->available = false;
    EXPECT_FALSE(settings->canStoreAPIKeys());
    settings->setAPIKey("gsk", ASRProvider::groq);
    EXPECT_EQ(settings->apiKey(ASRProvider::groq), QString());
    EXPECT_EQ(secrets->writes, 0);
}

TEST_P(KestruneSettingsTest, OnboardingMigration)
{
    {
        // Earlier configuration, permissions missing: marked done once.
        seed("keepOnClipboard", false);
        const auto settings = reopen();
        EXPECT_TRUE(settings->migrateLegacyOnboardingIfNeeded(false));
        EXPECT_EQ(settings->onboardingVersion(), 1);
        EXPECT_EQ(store->integer("onboardingVersion"), 1);
        EXPECT_FALSE(settings->needsOnboarding());
        EXPECT_FALSE(settings->migrateLegacyOnboardingIfNeeded(false));
    }
    memory.reset();
    QTemporaryDir fresh;
    dir.swap(fresh);
    {
        const auto settings = reopen();
        EXPECT_FALSE(settings->migrateLegacyOnboardingIfNeeded(false));
        EXPECT_EQ(settings->onboardingVersion(), 0);
        EXPECT_TRUE(settings->migrateLegacyOnboardingIfNeeded(true));
        EXPECT_EQ(settings->onboardingVersion(), 1);
    }
    {
        // The assistant was shown but not finished: it shows again.
        const auto settings = reopen();
        settings->setOnboardingVersion(0);
        settings->setOnboardingWasPresented(true);
        EXPECT_FALSE(settings->migrateLegacyOnboardingIfNeeded(true));
        EXPECT_EQ(settings->onboardingVersion(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, KestruneSettingsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IniFile" : "InMemory"; });

} // namespace
} // namespace kestrune
