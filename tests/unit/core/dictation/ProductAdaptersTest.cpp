#include "CoordinatorFixture.h"

#include "core/dictation/ProductAdapters.h"
#include "core/speech/CloudTranscriptionEngine.h"
#include "support/InMemorySecretStore.h"
#include "support/NetworkTesting.h"

namespace kestrune::test {
namespace {

// The coordinator wired to the program's own settings store, provider factory and cloud client,
// as the application wires them; the cloud service is a local server.
class ProductAdaptersTest : public CoordinatorFixture {
public:
    ProductAdaptersTest()
    {
        adjustCollaborators = [this](DictationCoordinator::Collaborators& c) {
            c.settings = std::make_shared<KestruneSettingsAdapter>(store);
            c.providers = adapter;
            c.makeCleaner = adapter->cleaners();
            c.cloud = std::make_shared<KestruneCloudClientAdapter>(client);
        };
    }

    ProviderFactory::Environment environment() const
    {
        ProviderFactory::Environment e;
        e.cloudBaseURL = server.url().toString();
        return e;
    }

    TestHttpServer server;
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    KestruneSettings store{std::make_shared<InMemoryDefaultsStore>(), Keychain(secrets)};
    std::shared_ptr<KeychainCloudTokenStore> tokens =
        std::make_shared<KeychainCloudTokenStore>(Keychain(secrets));
    KestruneCloudClient client{server.url().toString(), tokens};
    ProviderFactory factory{environment()};
    std::shared_ptr<ProviderFactoryAdapter> adapter =
        std::make_shared<ProviderFactoryAdapter>(factory, store, client);
};

TEST_F(ProductAdaptersTest, TheProgramsOwnCollaboratorsDriveTheCoordinator)
{
    store.setTranscriptionSource(TranscriptionSource::cloud);
    tokens->setToken(QStringLiteral("tok-1"));
    server.enqueue({200, {}, R"({"email":"zoe@example.test","status":"trialing"})"});
    server.enqueue(
        {200, {}, R"({"cleanup":{"baseURL":"https://llm.test/v1","model":"m","key":"k"}})"});
    create();
    const Task<void> startUp = coordinator->start(false);
    ASSERT_TRUE(runEventLoopUntil([&] { return startUp.isDone(); }, networkTestLimit));

    EXPECT_EQ(coordinator->modelState(), SpeechModelLoadState::ready());
    EXPECT_NE(dynamic_cast<CloudTranscriptionEngine*>(coordinator->engine().get()), nullptr);
    EXPECT_EQ(factory.cloudCredentials, (CloudCredentials{{"https://llm.test/v1", "m", "k"}}));
    EXPECT_EQ(factory.cloudSessionToken, QStringLiteral("tok-1"));
    EXPECT_TRUE(logged(QStringLiteral("[model] Kestrune Cloud credentials loaded into memory")));

    // A change in the store reaches the coordinator at its next reload.
    store.setTranscriptionSource(TranscriptionSource::remote);
    ASSERT_TRUE(runEventLoopUntil([task = coordinator->reloadModel()] { return task.isDone(); },
                                  networkTestLimit));
    EXPECT_EQ(
        coordinator->modelState(),
        SpeechModelLoadState::failed(QStringLiteral("Transcription failed: No API key for Groq")));
    EXPECT_FALSE(factory.cloudCredentials) << "cleared for a source other than the cloud";
    EXPECT_FALSE(factory.cloudSessionToken);
}

} // namespace
} // namespace kestrune::test
