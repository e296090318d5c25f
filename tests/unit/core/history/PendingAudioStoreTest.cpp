#include "core/history/PendingAudioStore.h"
#include "core/log/Log.h"
#include "support/FileModes.h"
#include "support/QtPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

class PendingAudioStoreTest : public ::testing::Test {
protected:
    QString pendingDir() const { return m_root.filePath(QStringLiteral("a/b/pending")); }

    QString writeRaw(const QString& name, const QByteArray& bytes, qint64 modifiedSecs = 0)
    {
        const QString path = QDir(pendingDir()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush();
        if (modifiedSecs != 0)
            file.setFileTime(QDateTime::fromSecsSinceEpoch(modifiedSecs),
                             QFileDevice::FileModificationTime);
        return path;
    }

    QTemporaryDir m_root;
};

TEST_F(PendingAudioStoreTest, SavesPrivateRawFloatFileNamedByUpperCaseUuidAndLoadsItBack)
{
    const PendingAudioStore store(pendingDir());
    EXPECT_EQ(test::unixMode(pendingDir()), 0700);

    const std::vector<float> samples{0.5f, -1.0f, 0.25f};
    const auto location = store.save(samples);
    ASSERT_TRUE(location);
    const QFileInfo info(*location);
    EXPECT_EQ(info.absolutePath(), QDir(pendingDir()).absolutePath());
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.f32$"))
            .match(info.fileName())
            .hasMatch())
        << info.fileName().toStdString();
    EXPECT_EQ(info.size(), 12);
    EXPECT_EQ(test::unixMode(*location), 0600);
    EXPECT_EQ(store.load(*location), samples);

    store.discard(location);
    EXPECT_FALSE(QFile::exists(*location));
    store.discard(std::nullopt);
}

TEST_F(PendingAudioStoreTest, NeverWritesAnEmptyRecording)
{
    const PendingAudioStore store(pendingDir());
    EXPECT_FALSE(store.save({}));
    EXPECT_TRUE(QDir(pendingDir()).isEmpty());
}

TEST_F(PendingAudioStoreTest, LoadTakesWholeFloatsAndTellsEmptyFilesFromUnreadableOnes)
{
    const PendingAudioStore store(pendingDir());
    EXPECT_EQ(store.load(writeRaw(QStringLiteral("three.f32"), QByteArray(3, '\1'))),
              std::vector<float>{});
    EXPECT_EQ(store.load(writeRaw(QStringLiteral("zero.f32"), {})), std::vector<float>{});
    EXPECT_FALSE(store.load(QDir(pendingDir()).filePath(QStringLiteral("missing.f32"))));
    // Unreadable whoever reads it, the super-user too.
    const QString folder = QDir(pendingDir()).filePath(QStringLiteral("folder.f32"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(store.load(folder));

    const float values[2] = {1.5f, -2.0f};
    QByteArray bytes(reinterpret_cast<const char*>(values), sizeof values);
    bytes.append('\7');
    EXPECT_EQ(store.load(writeRaw(QStringLiteral("nine.f32"), bytes)),
              (std::vector<float>{1.5f, -2.0f}));
}

TEST_F(PendingAudioStoreTest, ListsOnlyF32FilesOldestFirstWithTiesInNameOrder)
{
    const PendingAudioStore store(pendingDir());
    const QByteArray four(4, '\0');
    const QString newest = writeRaw(QStringLiteral("A.f32"), four, 3000);
    const QString oldest = writeRaw(QStringLiteral("D.f32"), four, 1000);
    const QString tieFirst = writeRaw(QStringLiteral("B.f32"), four, 2000);
    const QString tieSecond = writeRaw(QStringLiteral("C.f32"), four, 2000);
    writeRaw(QStringLiteral("notes.txt"), four, 500);
    writeRaw(QStringLiteral("E.F32"), four, 500);
    writeRaw(QStringLiteral("F.f32.tmp"), four, 500);
    QDir(pendingDir()).mkdir(QStringLiteral("G.f32"));

    EXPECT_EQ(store.recoverable(), (std::vector<QString>{oldest, tieFirst, tieSecond, newest}));
}

TEST_F(PendingAudioStoreTest, UnwritableFolderLogsTheFailureAndSavesNothing)
{
    // A regular file where the folder should be: the folder cannot be created.
    const QString blocked = m_root.filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const PendingAudioStore store(blocked + QStringLiteral("/pending"));
    log::ScopedCapture capture;
    EXPECT_FALSE(store.save(std::vector<float>{0.1f}));
    ASSERT_EQ(capture.entries().size(), 1u);
    const log::Entry entry = capture.entries().front();
    EXPECT_EQ(entry.category, log::Category::audio);
    EXPECT_EQ(entry.level, log::Level::error);
    EXPECT_TRUE(entry.text.startsWith(QStringLiteral("could not stage audio: ")));
    EXPECT_GT(entry.text.size(), QStringLiteral("could not stage audio: ").size());
    EXPECT_TRUE(store.recoverable().empty());
}

} // namespace
} // namespace kestrune
