#include <libsecret/secret.h>

#include "core/secrets/CloudTokenStoring.h"
#include "platform/keyring/LibsecretStore.h"
#include "support/Services.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

// Items of this run only: a developer's own keyring may be the one reached.
const QString testService = QStringLiteral("app.kestrune.Kestrune.test-%1").arg(QCoreApplication::applicationPid());

// How many items the service holds for (service, account), asked of libsecret directly.
int itemCount(const QString& service, const QString& account)
{
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    g_hash_table_insert(attributes, gpointer("service"), gpointer(serviceUtf8.constData()));
    g_hash_table_insert(attributes, gpointer("account"), gpointer(accountUtf8.constData()));
    SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    GList* items = secret_service_search_sync(secretService, nullptr, attributes, SECRET_SEARCH_ALL,
                                              nullptr, nullptr);
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_object_unref(secretService);
    g_hash_table_unref(attributes);
    return count;
}

class LibsecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTRUNE_REQUIRE_SERVICE(store->isAvailable(), "The Secret Service");
    }
    void TearDown() override
    {
        for (const char* account : {"groq-api-key", "bad", "cloud-session-token"})
            store->remove(testService, account);
    }

    std::shared_ptr<LibsecretStore> store = std::make_shared<LibsecretStore>();
    Keychain keychain{store};
};

TEST_F(LibsecretStoreTest, SetAddsThenUpdatesTheSameItem)
{
    keychain.set(QStringLiteral("gsk-first"), "groq-api-key", testService);
    EXPECT_EQ(itemCount(testService, "groq-api-key"), 1);
    keychain.set(QStringLiteral("gsk-zoë"), "groq-api-key", testService);
    EXPECT_EQ(itemCount(testService, "groq-api-key"), 1);
    EXPECT_EQ(store->read(testService, "groq-api-key"), QStringLiteral("gsk-zoë").toUtf8());
    EXPECT_EQ(keychain.get("groq-api-key", testService), QStringLiteral("gsk-zoë"));
    // Items are told apart by service as well as account.
    EXPECT_EQ(keychain.get("groq-api-key", testService + ".other"), std::nullopt);
}

TEST_F(LibsecretStoreTest, EmptySetDeletesAndMissingItemsReadAsAbsent)
{
    keychain.set("", "groq-api-key", testService);
    EXPECT_EQ(keychain.get("groq-api-key", testService), std::nullopt);
    keychain.set("k", "groq-api-key", testService);
    keychain.set("", "groq-api-key", testService);
    EXPECT_EQ(itemCount(testService, "groq-api-key"), 0);
    EXPECT_EQ(keychain.get("groq-api-key", testService), std::nullopt);
}

TEST_F(LibsecretStoreTest, SecretThatIsNotUtf8ReadsAsAbsent)
{
    store->write(testService, "bad", QByteArray("\xc3\x28", 2));
    EXPECT_EQ(store->read(testService, "bad"), QByteArray("\xc3\x28", 2));
    EXPECT_EQ(keychain.get("bad", testService), std::nullopt);
}

TEST_F(LibsecretStoreTest, ProgramItemsUseTheProgramsServiceName)
{
    // The real service name is touched only for an account no program uses.
    const QString account = QStringLiteral("test-item-%1").arg(QCoreApplication::applicationPid());
    Keychain(store).set("v", account);
    EXPECT_EQ(itemCount(Keychain::service, account), 1);
    Keychain(store).remove(account);
    EXPECT_EQ(itemCount(Keychain::service, account), 0);
}

TEST(LibsecretStoreUnreachable, ReadsAbsentAndIgnoresWritesWithoutAService)
{
    // A fresh process (the death-test child re-executes this program) whose session bus address
    // leads nowhere: libsecret and GDBus cache their connections per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-bus");
    qunsetenv("DISPLAY");
    EXPECT_EXIT(
        {
            LibsecretStore store;
            const bool available = store.isAvailable();
            store.write("app.kestrune.Kestrune.test", "a", "secret");
            const bool absent = !store.read("app.kestrune.Kestrune.test", "a").has_value();
            store.remove("app.kestrune.Kestrune.test", "a");
            std::exit(!available && absent ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
    if (!savedDisplay.isEmpty())
        qputenv("DISPLAY", savedDisplay);
}

} // namespace
} // namespace kestrune::platform
