#include "core/secrets/CloudTokenStoring.h"
#include "support/InMemorySecretStore.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

class KeychainTest : public ::testing::Test {
protected:
    std::shared_ptr<test::InMemorySecretStore> store = std::make_shared<test::InMemorySecretStore>();
    Keychain keychain{store};
};

TEST_F(KeychainTest, StoresTextAsUtf8AndReplacesInPlace)
{
    keychain.set(QStringLiteral("sk-zoë"), "groq-api-key");
    keychain.set(QStringLiteral("sk-2"), "groq-api-key");
    EXPECT_EQ(store->read(Keychain::service, "groq-api-key"), QByteArray("sk-2"));
    EXPECT_EQ(store->size(), 1);
    keychain.set(QStringLiteral("sk-zoë"), "groq-api-key");
    EXPECT_EQ(store->read(Keychain::service, "groq-api-key"), QStringLiteral("sk-zoë").toUtf8());
    EXPECT_EQ(keychain.get("groq-api-key"), QStringLiteral("sk-zoë"));
}

TEST_F(KeychainTest, EmptyValueRemovesTheItem)
{
    keychain.set("k", "openai-api-key");
    keychain.set("", "openai-api-key");
    EXPECT_EQ(keychain.get("openai-api-key"), std::nullopt);
    EXPECT_EQ(store->size(), 0);
    keychain.set("", "never-stored");
    EXPECT_EQ(store->size(), 0);
}

TEST_F(KeychainTest, UnreadableSecretsReadAsAbsent)
{
    store->write(Keychain::service, "bad", QByteArray("\xff\xfe", 2));
    store->write(Keychain::service, "empty", QByteArray());
    EXPECT_EQ(keychain.get("bad"), std::nullopt);
    EXPECT_EQ(keychain.get("empty"), std::nullopt);
    EXPECT_EQ(keychain.get("missing"), std::nullopt);
}

TEST_F(KeychainTest, ItemsAreKeyedByServiceAndAccount)
{
    keychain.set("a", "x", "one");
    keychain.set("b", "x", "two");
    EXPECT_EQ(keychain.get("x", "one"), QStringLiteral("a"));
    EXPECT_EQ(keychain.get("x", "two"), QStringLiteral("b"));
    EXPECT_EQ(keychain.get("x"), std::nullopt);
}

TEST_F(KeychainTest, CloudTokenStoreWritesAbsentAsDeletion)
{
    KeychainCloudTokenStore tokens(keychain);
    tokens.setToken(QStringLiteral("session"));
    EXPECT_EQ(keychain.get("cloud-session-token"), QStringLiteral("session"));
    EXPECT_EQ(tokens.token(), QStringLiteral("session"));
    tokens.setToken(std::nullopt);
    EXPECT_EQ(tokens.token(), std::nullopt);
    EXPECT_EQ(store->size(), 0);
}

} // namespace
} // namespace kestrune
