#include "core/settings/QSettingsDefaultsStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrune {
namespace {

// Each store is checked through a write and a read in a fresh instance, so the INI file's
// text round trip is part of what is tested.
struct StoreKind {
    const char* name;
    std::function<void(const std::function<void(DefaultsStore&)>& write,
                       const std::function<void(const DefaultsStore&)>& read)>
        roundTrip;
};

class DefaultsStoreRoundTrip : public ::testing::TestWithParam<StoreKind> {
protected:
    void roundTrip(const std::function<void(DefaultsStore&)>& write,
                   const std::function<void(const DefaultsStore&)>& read)
    {
        GetParam().roundTrip(write, read);
    }
};

TEST_P(DefaultsStoreRoundTrip, DataKeepsItsBytesAndStaysApartFromText)
{
    const QByteArray bytes("\"hybrid\"\0\n@x=[]\\", 16);
    roundTrip(
        [&](DefaultsStore& store) {
            store.setObject("json", bytes);
            store.setObject("text", QStringLiteral("\"hybrid\""));
        },
        [&](const DefaultsStore& store) {
            EXPECT_EQ(store.data("json"), bytes);
            EXPECT_EQ(store.data("text"), std::nullopt);
            EXPECT_EQ(store.string("text"), QStringLiteral("\"hybrid\""));
            EXPECT_EQ(store.string("json"), QString());
        });
}

TEST_P(DefaultsStoreRoundTrip, ScalarsReadBackThroughTheirTypedReadings)
{
    roundTrip(
        [](DefaultsStore& store) {
            store.setObject("on", true);
            store.setObject("off", false);
            store.setObject("version", qint64(7));
            store.setObject("model", QStringLiteral("gpt-5-mini"));
            store.setObject("empty", QString());
        },
        [](const DefaultsStore& store) {
            EXPECT_EQ(store.boolean("on"), true);
            EXPECT_EQ(store.boolean("off"), false);
            EXPECT_EQ(store.integer("version"), 7);
            EXPECT_EQ(store.string("model"), QStringLiteral("gpt-5-mini"));
            EXPECT_TRUE(store.contains("empty"));
            EXPECT_EQ(store.string("empty"), QString());
            EXPECT_EQ(store.boolean("model"), std::nullopt);
            EXPECT_EQ(store.integer("model"), 0);
        });
}

TEST_P(DefaultsStoreRoundTrip, MissingAndRemovedKeysReadAsAbsent)
{
    roundTrip(
        [](DefaultsStore& store) {
            store.setObject("gone", true);
            store.removeObject("gone");
        },
        [](const DefaultsStore& store) {
            for (const char* key : {"gone", "never"}) {
                EXPECT_FALSE(store.contains(key)) << key;
                EXPECT_EQ(store.data(key), std::nullopt);
                EXPECT_EQ(store.boolean(key), std::nullopt);
                EXPECT_EQ(store.integer(key), 0);
                EXPECT_EQ(store.string(key), QString());
            }
        });
}

INSTANTIATE_TEST_SUITE_P(
    Stores, DefaultsStoreRoundTrip,
    ::testing::Values(
        StoreKind{"InMemory",
                  [](const auto& write, const auto& read) {
                      InMemoryDefaultsStore store;
                      write(store);
                      read(store);
                  }},
        StoreKind{"IniFile",
                  [](const auto& write, const auto& read) {
                      QTemporaryDir dir;
                      ASSERT_TRUE(dir.isValid());
                      const QString path = dir.filePath("Kestrune.conf");
                      {
                          QSettingsDefaultsStore store(path);
                          write(store);
                      }
                      const QSettingsDefaultsStore reopened(path);
                      read(reopened);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QSettingsDefaultsStore, WritesReachTheFileAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Kestrune.conf");
    QSettingsDefaultsStore writer(path);
    writer.setObject("cleanupModel", QStringLiteral("m"));
    // A second store opened while the first is alive sees the value only if it was flushed.
    EXPECT_EQ(QSettingsDefaultsStore(path).string("cleanupModel"), QStringLiteral("m"));
}

TEST(QSettingsDefaultsStore, StandardFileLivesInTheUsersConfigFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString path = QSettingsDefaultsStore::standardFilePath();
    const QString storePath = QSettingsDefaultsStore().filePath();
    qputenv("XDG_CONFIG_HOME", saved);
    EXPECT_EQ(path, dir.path() + "/Kestrune/Kestrune.conf");
    EXPECT_EQ(storePath, path);
}

} // namespace
} // namespace kestrune
