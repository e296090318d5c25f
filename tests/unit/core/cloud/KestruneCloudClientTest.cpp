#include "core/cloud/CloudError.h"
#include "core/cloud/KestruneCloudClient.h"
#include "support/InMemorySecretStore.h"
#include "support/NetworkTesting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::await;
using test::awaitError;

class KestruneCloudClientTest : public ::testing::Test {
protected:
    void signIn() { tokens->setToken(QStringLiteral("tok-123")); }
    QJsonObject bodyOf(const test::RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

    test::TestHttpServer server;
    std::shared_ptr<test::InMemorySecretStore> secrets = std::make_shared<test::InMemorySecretStore>();
    std::shared_ptr<KeychainCloudTokenStore> tokens = std::make_shared<KeychainCloudTokenStore>(Keychain(secrets));
    KestruneCloudClient client{server.url("/").toString(), tokens};
};

TEST_F(KestruneCloudClientTest, SignInByEmailCodeStoresTheToken)
{
    EXPECT_EQ(client.baseURL() + "/", server.url("/").toString());
    EXPECT_FALSE(client.isSignedIn());
    server.enqueue({200, {}, "ignored"});
    await(client.requestEmailCode("zoe@example.test"));
    server.enqueue({200, {}, R"({"token":"tok-abc"})"});
    await(client.verifyEmailCode("zoe@example.test", "123456"));
    EXPECT_TRUE(client.isSignedIn());
    EXPECT_EQ(client.sessionToken(), "tok-abc");
    EXPECT_EQ(secrets->read(Keychain::service, "cloud-session-token"), QByteArray("tok-abc"));

    const auto& requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/auth/email");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray());
    EXPECT_EQ(requests[0].body, R"({"email":"zoe@example.test"})");
    EXPECT_EQ(requests[1].target, "/v1/auth/email/verify");
    EXPECT_EQ(bodyOf(requests[1]), (QJsonObject{{"email", "zoe@example.test"}, {"code", "123456"}}));
}

TEST_F(KestruneCloudClientTest, VerifyWithoutAUsableTokenStoresNothing)
{
    for (const QByteArray body : {R"({"token":""})", R"({"token":5})", "{}", "not json"}) {
        server.enqueue({200, {}, body});
        EXPECT_EQ(awaitError<CloudError>(client.verifyEmailCode("a@b", "1")), "Kestrune Cloud sent something unexpected.");
        EXPECT_FALSE(client.isSignedIn());
    }
}

TEST_F(KestruneCloudClientTest, AccountAndCredentialsAreFetchedAndObservable)
{
    signIn();
    int accountChanges = 0;
    int credentialChanges = 0;
    QObject::connect(&client, &KestruneCloudClient::accountChanged, [&] { ++accountChanges; });
    QObject::connect(&client, &KestruneCloudClient::credentialsChanged, [&] { ++credentialChanges; });

    server.enqueue({200, {}, R"({"email":"z@x","status":"trialing","usage":{"usedSeconds":90,"limitSeconds":36000}})"});
    const KestruneCloudClient::Account account = await(client.refreshAccount());
    EXPECT_EQ(account, (KestruneCloudClient::Account{QString("z@x"), "trialing", 90, 36000}));
    EXPECT_TRUE(account.isActive());
    EXPECT_EQ(client.account(), account);
    server.enqueue({200, {}, R"({"email":"z@x","status":"trialing","usage":{"usedSeconds":90,"limitSeconds":36000}})"});
    await(client.refreshAccount());
    EXPECT_EQ(accountChanges, 1);
    const test::RecordedRequest me = server.requests().last();
    EXPECT_EQ(me.method, "GET");
    EXPECT_EQ(me.target, "/v1/me");
    EXPECT_EQ(me.header("Authorization"), "Bearer tok-123");

    server.enqueue({200, {}, R"({"usage":{"usedSeconds":1.5,"limitSeconds":"9"}})"});
    EXPECT_EQ(await(client.refreshAccount()), (KestruneCloudClient::Account{std::nullopt, "none", 0, 0}));
    EXPECT_FALSE(client.account()->isActive());
    EXPECT_EQ(accountChanges, 2);

    server.enqueue({200, {}, R"({"cleanup":{"baseURL":"https://llm.kestrune.test/v1","model":"m","key":"ck"}})"});
    const CloudCredentials credentials = await(client.refreshCredentials());
    EXPECT_EQ(credentials, (CloudCredentials{{"https://llm.kestrune.test/v1", "m", "ck"}}));
    EXPECT_EQ(server.requests().last().target, "/v1/keys");
    EXPECT_EQ(credentialChanges, 1);

    // A malformed answer leaves the earlier credentials in place.
    server.enqueue({200, {}, R"({"cleanup":{"baseURL":"x","model":"m"}})"});
    EXPECT_EQ(awaitError<CloudError>(client.refreshCredentials()), "Kestrune Cloud sent something unexpected.");
    EXPECT_EQ(client.credentials(), credentials);

    client.signOut();
    EXPECT_FALSE(client.isSignedIn());
    EXPECT_EQ(client.account(), std::nullopt);
    EXPECT_EQ(client.credentials(), std::nullopt);
    EXPECT_EQ(secrets->size(), 0);
    EXPECT_EQ(accountChanges, 3);
    EXPECT_EQ(credentialChanges, 2);
}

TEST_F(KestruneCloudClientTest, ErrorsCarryTheServicesWords)
{
    signIn();
    const struct {
        int status;
        QByteArray body;
        QString description;
    } cases[] = {
        {402, R"({"status":"past_due"})", "Your Kestrune Cloud subscription is past_due."},
        {402, R"({"status":3})", "Kestrune Cloud needs an active subscription."},
        {402, "", "Kestrune Cloud needs an active subscription."},
        {500, "<html>oops</html>", "Kestrune Cloud returned HTTP 500."},
        {400, R"({"error":"That code has expired."})", "That code has expired."},
        {401, R"({"error":""})", "Kestrune Cloud returned HTTP 401."},
    };
    for (const auto& c : cases) {
        server.enqueue({c.status, {}, c.body});
        EXPECT_EQ(awaitError<CloudError>(client.refreshAccount()), c.description) << c.status;
    }
}

TEST_F(KestruneCloudClientTest, SignedOutCallsSendNothing)
{
    EXPECT_EQ(awaitError<CloudError>(client.refreshAccount()), "Sign in to Kestrune Cloud in Settings › Speech.");
    EXPECT_EQ(awaitError<CloudError>(client.refreshCredentials()), "Sign in to Kestrune Cloud in Settings › Speech.");
    EXPECT_EQ(awaitError<CloudError>(client.checkoutURL(true)), "Sign in to Kestrune Cloud in Settings › Speech.");
    EXPECT_EQ(awaitError<CloudError>(client.portalURL()), "Sign in to Kestrune Cloud in Settings › Speech.");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(KestruneCloudClientTest, BillingPagesAreOpenedOnlyOverSafeAddresses)
{
    signIn();
    server.enqueue({200, {}, R"({"url":"https://billing.kestrune.test/c/abc?x=1"})"});
    EXPECT_EQ(await(client.checkoutURL(true)), QUrl("https://billing.kestrune.test/c/abc?x=1"));
    EXPECT_EQ(server.requests().last().target, "/v1/billing/checkout");
    EXPECT_EQ(server.requests().last().body, R"({"interval":"annual"})");
    EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer tok-123");
    server.enqueue({200, {}, R"({"url":"http://127.0.0.1:4242/portal"})"});
    EXPECT_EQ(await(client.portalURL()), QUrl("http://127.0.0.1:4242/portal"));
    EXPECT_EQ(server.requests().last().target, "/v1/billing/portal");
    EXPECT_EQ(server.requests().last().body, "{}");
    server.enqueue({200, {}, R"({"url":"https://b.test/m"})"});
    await(client.checkoutURL(false));
    EXPECT_EQ(server.requests().last().body, R"({"interval":"monthly"})");

    for (const QByteArray body : {R"({"url":"http://billing.example.test/x"})", R"({"url":"file:///etc/passwd"})",
                                  R"x({"url":"javascript:alert(1)"})x", R"({"url":"not a url"})", R"({"url":7})", "{}"}) {
        server.enqueue({200, {}, body});
        EXPECT_EQ(awaitError<CloudError>(client.portalURL()), "Kestrune Cloud sent something unexpected.") << body.constData();
    }
}

// The cleanup key is sent wherever the issued address points: only https, or http to this
// machine. Secrets from the service lose surrounding white space and must fit in a header.
TEST_F(KestruneCloudClientTest, CleanupCredentialsAreAcceptedOnlyForSafeAddressesAndKeys)
{
    signIn();
    server.enqueue({200, {}, R"({"cleanup":{"baseURL":"http://127.0.0.1:9/v1","model":"m","key":" ck-1\n"}})"});
    EXPECT_EQ(await(client.refreshCredentials()), (CloudCredentials{{"http://127.0.0.1:9/v1", "m", "ck-1"}}));
    for (const QByteArray body :
         {R"({"cleanup":{"baseURL":"http://llm.example.test/v1","model":"m","key":"ck-2"}})",
          R"({"cleanup":{"baseURL":"ftp://llm.example.test/v1","model":"m","key":"ck-2"}})",
          R"({"cleanup":{"baseURL":"https://llm.example.test/v1","model":"m","key":"ck\r\nX-Injected: 1"}})"}) {
        server.enqueue({200, {}, body});
        EXPECT_EQ(awaitError<CloudError>(client.refreshCredentials()), "Kestrune Cloud sent something unexpected.")
            << body.constData();
    }
    EXPECT_EQ(client.credentials(), (CloudCredentials{{"http://127.0.0.1:9/v1", "m", "ck-1"}}));

    server.enqueue({200, {}, R"({"token":"tok\r\nX-Injected: 1"})"});
    EXPECT_EQ(awaitError<CloudError>(client.verifyEmailCode("a@b", "1")), "Kestrune Cloud sent something unexpected.");
    server.enqueue({200, {}, R"({"token":"\ttok-new \n"})"});
    await(client.verifyEmailCode("a@b", "1"));
    EXPECT_EQ(client.sessionToken(), "tok-new");
}

TEST_F(KestruneCloudClientTest, HostileAnswersAreContained)
{
    test::TestHttpServer elsewhere;
    tokens->setToken(QStringLiteral("tok-planted"));
    // A redirect is an answer, not an address to send the token to.
    server.enqueue({307, {{"Location", elsewhere.url("/v1/me").toEncoded()}}, "{}"});
    EXPECT_EQ(awaitError<CloudError>(client.refreshAccount()), "Kestrune Cloud returned HTTP 307.");
    // An echoed token is redacted; control characters go.
    server.enqueue({401, {}, R"({"error":"bad token tok-planted\u001b[2J"})"});
    EXPECT_EQ(awaitError<CloudError>(client.refreshAccount()), "bad token [redacted][2J");
    server.enqueue({402, {}, R"({"status":"past_due\u0007"})"});
    EXPECT_EQ(awaitError<CloudError>(client.refreshAccount()), "Your Kestrune Cloud subscription is past_due.");
    server.enqueue({200, {}, R"({"email":"zoe\u0000@example.test","status":"active\r\n"})"});
    EXPECT_EQ(await(client.refreshAccount()).email, "zoe@example.test");
    EXPECT_EQ(client.account()->status, "active\n");
    server.enqueue({.body = "{", .fillerBytes = 10 << 20});
    EXPECT_EQ(awaitError<CloudError>(client.refreshAccount()), "Kestrune Cloud sent something unexpected.");
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // A stored token that cannot go into a header is no sign-in; nothing is sent.
    const qsizetype sent = server.requests().size();
    tokens->setToken(QStringLiteral("tok\r\nX-Injected: 1"));
    EXPECT_EQ(awaitError<CloudError>(client.refreshAccount()), "Sign in to Kestrune Cloud in Settings › Speech.");
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(KestruneCloudClientTest, NetworkFailuresAndAddresses)
{
    KestruneCloudClient unreachable(test::closedPortURL().toString(), tokens);
    const QString description = awaitError<CloudError>(unreachable.requestEmailCode("a@b"));
    EXPECT_TRUE(description.startsWith("Could not reach Kestrune Cloud: ")) << description.toStdString();
    EXPECT_GT(description.size(), QString("Could not reach Kestrune Cloud: ").size());

    KestruneCloudClient withoutSlash(server.url("/api").toString(), tokens);
    server.enqueue({200, {}, "{}"});
    await(withoutSlash.requestEmailCode("a@b"));
    EXPECT_EQ(server.requests().last().target, "/api/v1/auth/email");

    KestruneCloudClient invalid("no host", tokens);
    EXPECT_EQ(awaitError<CloudError>(invalid.requestEmailCode("a@b")), "Kestrune Cloud sent something unexpected.");
    EXPECT_FALSE(KestruneCloudClient::defaultBaseURL().isEmpty());
    EXPECT_TRUE(KestruneCloudClient::defaultBaseURL().startsWith("https://"));
}

} // namespace
} // namespace kestrune
