#include "app/presenters/CloudSettingsModel.h"
#include "core/speech/ProviderFactory.h"
#include "support/InMemorySecretStore.h"
#include "support/NetworkTesting.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::await;

const QByteArray activeAccount = R"({"email":"z@x.test","status":"active","usage":{"usedSeconds":3599,"limitSeconds":36000}})";
const QByteArray lapsedAccount = R"({"email":"z@x.test","status":"none"})";
const QByteArray credentials = R"({"cleanup":{"baseURL":"https://llm.test/v1","model":"m","key":"ck"}})";

class CloudSettingsModelTest : public ::testing::Test {
protected:
    void signIn() { tokens->setToken(QStringLiteral("tok-1")); }

    test::TestHttpServer server;
    std::shared_ptr<test::InMemorySecretStore> secrets = std::make_shared<test::InMemorySecretStore>();
    std::shared_ptr<KeychainCloudTokenStore> tokens = std::make_shared<KeychainCloudTokenStore>(Keychain(secrets));
    KestruneCloudClient cloud{server.url("/").toString(), tokens};
    ProviderFactory providers{ProviderFactory::Environment{}};
    QList<QUrl> opened;
    int credentialChanges = 0;
    CloudSettingsModel model{cloud, providers, [this](const QUrl& url) { opened.append(url); },
                             [this] { ++credentialChanges; }};
};

TEST_F(CloudSettingsModelTest, SignInByCode)
{
    EXPECT_FALSE(model.canSendCode());
    model.setEmail("zoe");
    EXPECT_FALSE(model.canSendCode());
    model.setEmail("zoe@x.test");
    EXPECT_TRUE(model.canSendCode());

    server.enqueue({200, {}, "{}"});
    await(model.requestCode());
    EXPECT_TRUE(model.awaitingCode());
    EXPECT_EQ(model.message(), "Code sent. Check your email.");
    EXPECT_FALSE(model.isError());

    model.setCode("12345");
    EXPECT_FALSE(model.canSignIn());
    model.setCode("123456");
    EXPECT_TRUE(model.canSignIn());

    server.enqueue({401, {}, R"({"error":"That code is not valid."})"});
    await(model.verify());
    EXPECT_TRUE(model.awaitingCode());
    EXPECT_TRUE(model.isError());
    EXPECT_FALSE(model.message()->isEmpty());
    EXPECT_FALSE(model.busy());

    server.enqueue({200, {}, R"({"token":"tok-9"})"});
    server.enqueue({200, {}, activeAccount});
    server.enqueue({200, {}, credentials});
    await(model.verify());
    EXPECT_FALSE(model.awaitingCode());
    EXPECT_EQ(model.code(), "");
    EXPECT_TRUE(model.isSignedIn());
    EXPECT_EQ(model.message(), std::nullopt);
    EXPECT_EQ(model.accountText(), "z@x.test");
    EXPECT_EQ(model.subscriptionText(), "active");
    EXPECT_EQ(model.subscriptionTone(), Tone::green);
    EXPECT_EQ(model.usageText(), "59 of 600 minutes this month");
    EXPECT_NEAR(*model.usageFraction(), 0.0999, 1e-3);
    // The factory had no credentials yet: the engine must be rebuilt.
    EXPECT_EQ(credentialChanges, 1);
}

TEST_F(CloudSettingsModelTest, UseADifferentAddress)
{
    model.setEmail("zoe@x.test");
    server.enqueue({200, {}, "{}"});
    await(model.requestCode());
    model.setCode("123");
    model.useDifferentAddress();
    EXPECT_FALSE(model.awaitingCode());
    EXPECT_EQ(model.code(), "");
    EXPECT_EQ(model.message(), std::nullopt);
}

TEST_F(CloudSettingsModelTest, LapsedSubscriptionForgetsTheCachedCredentialsOnce)
{
    signIn();
    providers.cloudCredentials = CloudCredentials{{"https://llm.test/v1", "m", "ck"}};
    providers.cloudSessionToken = QStringLiteral("tok-1");
    server.enqueue({200, {}, lapsedAccount});
    await(model.refresh());
    EXPECT_EQ(providers.cloudCredentials, std::nullopt);
    EXPECT_EQ(providers.cloudSessionToken, std::nullopt);
    EXPECT_EQ(credentialChanges, 1);
    EXPECT_EQ(model.subscriptionText(), "not subscribed");
    EXPECT_EQ(model.subscriptionTone(), Tone::orange);
    EXPECT_EQ(model.usageFraction(), std::nullopt);

    server.enqueue({200, {}, lapsedAccount});
    await(model.refresh());
    EXPECT_EQ(credentialChanges, 1);
}

TEST_F(CloudSettingsModelTest, UnchangedCredentialsReloadNothing)
{
    signIn();
    providers.cloudCredentials = CloudCredentials{{"https://llm.test/v1", "m", "ck"}};
    providers.cloudSessionToken = QStringLiteral("tok-1");
    server.enqueue({200, {}, activeAccount});
    server.enqueue({200, {}, credentials});
    await(model.refresh());
    EXPECT_EQ(credentialChanges, 0);
    EXPECT_FALSE(model.refreshing());
}

TEST_F(CloudSettingsModelTest, OverlappingRefreshesRunOnce)
{
    signIn();
    server.enqueue({200, {}, lapsedAccount, std::chrono::milliseconds(100)});
    const Task<> first = model.refresh();
    EXPECT_TRUE(model.refreshing());
    const Task<> second = model.refresh();
    EXPECT_TRUE(second.isDone());
    await(first);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(CloudSettingsModelTest, FailedRefreshShowsTheAccountAsUnavailable)
{
    signIn();
    EXPECT_EQ(model.unavailableText(), "Checking your subscription…");
    EXPECT_TRUE(model.showsUnavailableSpinner());
    server.enqueue({500, {}, "down"});
    await(model.refresh());
    EXPECT_TRUE(model.isError());
    EXPECT_EQ(model.unavailableText(), "Account status is unavailable");
    EXPECT_FALSE(model.showsUnavailableSpinner());
}

TEST_F(CloudSettingsModelTest, BillingPagesOpenOnlySafeAddresses)
{
    signIn();
    server.enqueue({200, {}, R"({"url":"https://billing.test/checkout/1"})"});
    await(model.subscribe(true));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl("https://billing.test/checkout/1"));
    EXPECT_EQ(model.message(), "Finish in your browser, then come back — this updates on its own.");

    server.enqueue({200, {}, R"({"url":"http://evil.test/portal"})"});
    await(model.openPortal());
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(model.isError());
}

TEST_F(CloudSettingsModelTest, SignOutForgetsEverything)
{
    signIn();
    providers.cloudSessionToken = QStringLiteral("tok-1");
    model.signOut();
    EXPECT_FALSE(model.isSignedIn());
    EXPECT_EQ(providers.cloudSessionToken, std::nullopt);
    EXPECT_EQ(credentialChanges, 1);
    model.signOut();
    EXPECT_EQ(credentialChanges, 1);
}

} // namespace
} // namespace kestrune
