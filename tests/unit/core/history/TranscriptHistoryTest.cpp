#include "core/history/TranscriptHistory.h"
#include "core/log/Log.h"
#include "support/FileModes.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TranscriptRecord makeRecord(int n, std::optional<QString> targetApp = std::nullopt)
{
    return TranscriptRecord{QUuid::createUuid(),
                            QDateTime::fromMSecsSinceEpoch(1'780'000'000'000 + n * 1000, Qt::UTC),
                            QStringLiteral("text %1").arg(n),
                            QStringLiteral("raw %1").arg(n),
                            DictationOutcome::inserted,
                            1.5 + n,
                            std::move(targetApp)};
}

class RecordingClipboard final : public PlainTextClipboard {
public:
    bool replaceWithPlainText(const QString& text) override
    {
        texts.push_back(text);
        return accepts;
    }
    std::vector<QString> texts;
    bool accepts = true;
};

class TranscriptHistoryTest : public ::testing::Test {
protected:
    QString folder() const { return m_root.filePath(QStringLiteral("data/Kestrune")); }
    QString file() const { return QDir(folder()).filePath(QStringLiteral("history.json")); }

    QByteArray fileBytes() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void writeFile(const QJsonArray& array) const
    {
        QDir().mkpath(folder());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(array).toJson());
    }

    QTemporaryDir m_root;
};

TEST_F(TranscriptHistoryTest, AddKeepsNewestFirstAndTrimsToTheLimit)
{
    TranscriptHistory history(3, folder());
    EXPECT_FALSE(history.mostRecent());
    std::vector<TranscriptRecord> added;
    for (int n = 0; n < 4; ++n) {
        added.push_back(makeRecord(n));
        history.add(added.back());
    }
    EXPECT_EQ(history.records(), (std::vector<TranscriptRecord>{added[3], added[2], added[1]}));
    EXPECT_EQ(history.mostRecent(), added[3]);
    EXPECT_EQ(TranscriptHistory(3, folder()).records(), history.records());
}

TEST_F(TranscriptHistoryTest, FileIsAPrivatePrettyPrintedArrayWithSortedKeysAndIsoDates)
{
    TranscriptHistory history(100, folder());
    EXPECT_EQ(test::unixMode(folder()), 0700);
    history.add(makeRecord(1, QStringLiteral("org.example.Editor")));
    history.add(makeRecord(2));
    EXPECT_EQ(history.fileURL(), file());
    EXPECT_EQ(test::unixMode(file()), 0600);

    const QByteArray bytes = fileBytes();
    const QJsonArray array = QJsonDocument::fromJson(bytes).array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_FALSE(array[0].toObject().contains(QStringLiteral("targetApp")));
    EXPECT_EQ(array[1].toObject().value(QStringLiteral("targetApp")).toString(),
              QStringLiteral("org.example.Editor"));
    EXPECT_TRUE(array[1]
                    .toObject()
                    .value(QStringLiteral("date"))
                    .toString()
                    .startsWith(QStringLiteral("2026-05-28T")));
    // One key per line, alphabetical.
    const QList<QByteArray> lines = bytes.split('\n');
    QList<QByteArray> keys;
    for (const QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('"'))
            keys.push_back(trimmed.left(trimmed.indexOf(':')));
        if (keys.size() == 7)
            break;
    }
    EXPECT_EQ(keys,
              (QList<QByteArray>{"\"date\"", "\"durationSeconds\"", "\"id\"", "\"outcome\"",
                                 "\"rawText\"", "\"text\"", "\"date\""}));
}

TEST_F(TranscriptHistoryTest, LoadsALargerFileWholeAndTrimsOnTheNextAdd)
{
    QJsonArray array;
    for (int n = 0; n < 150; ++n)
        array.append(makeRecord(n).toJson());
    writeFile(array);

    TranscriptHistory history(100, folder());
    EXPECT_EQ(history.records().size(), 150u);
    const TranscriptRecord newest = makeRecord(999);
    history.add(newest);
    ASSERT_EQ(history.records().size(), 100u);
    EXPECT_EQ(history.records().front(), newest);
    EXPECT_EQ(history.records().back(), *TranscriptRecord::fromJson(array[98]));
}

TEST_F(TranscriptHistoryTest, AnUnreadableFileIsMovedAsideBeforeTheNextSave)
{
    QJsonObject unknownOutcome = makeRecord(1).toJson();
    unknownOutcome.insert(QStringLiteral("outcome"), QStringLiteral("pastedSomewhere"));
    const QJsonObject valid = makeRecord(2).toJson();
    const QByteArray contents[] = {QJsonDocument(QJsonArray{valid, unknownOutcome}).toJson(),
                                   QJsonDocument(QJsonArray{QJsonValue(7)}).toJson(), "not json"};
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(content.toStdString());
        const log::ScopedCapture logs;
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();

        TranscriptHistory history(100, folder());
        EXPECT_TRUE(history.records().empty());
        EXPECT_EQ(fileBytes(), content) << "reading alone changes nothing";

        const TranscriptRecord record = makeRecord(3);
        EXPECT_TRUE(history.add(record));
        EXPECT_EQ(QJsonDocument::fromJson(fileBytes()).array(), QJsonArray{record.toJson()});
        const QStringList aside =
            QDir(folder()).entryList({QStringLiteral("history.json.corrupt-*")});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^history\\.json\\.corrupt-\\d{8}T\\d{6}Z$"))
                        .match(aside.first())
                        .hasMatch())
            << aside.first().toStdString();
        QFile kept(QDir(folder()).filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), content);
        ASSERT_EQ(logs.entries().size(), 1u);
        EXPECT_EQ(logs.entries()[0].level, log::Level::error);
        EXPECT_EQ(logs.entries()[0].text,
                  QStringLiteral("the history file could not be read; moved it aside to ")
                      + kept.fileName());

        history.add(makeRecord(4));
        EXPECT_EQ(QDir(folder()).entryList({QStringLiteral("history.json.corrupt-*")}).size(), 1)
            << "moved aside once";
    }
}

TEST_F(TranscriptHistoryTest, ClearLeavesAnEmptyArrayAndNotifiesOnlyOnRealChanges)
{
    TranscriptHistory history(100, folder());
    int changes = 0;
    QObject::connect(&history, &TranscriptHistory::recordsChanged, [&] { ++changes; });
    history.clear();
    EXPECT_EQ(changes, 0);
    history.add(makeRecord(1));
    history.clear();
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(history.records().empty());
    EXPECT_EQ(QJsonDocument::fromJson(fileBytes()), QJsonDocument(QJsonArray{}));
}

TEST_F(TranscriptHistoryTest, AFailedWriteIsLoggedAndReportedAndKeepsTheChangeInMemory)
{
    const QString blocked = m_root.filePath(QStringLiteral("blocked"));
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    const log::ScopedCapture logs;
    TranscriptHistory history(100, blocked);
    const TranscriptRecord record = makeRecord(1);
    EXPECT_FALSE(history.add(record));
    EXPECT_EQ(history.records(), std::vector<TranscriptRecord>{record});
    EXPECT_FALSE(QFile::exists(history.fileURL()));
    ASSERT_EQ(logs.entries().size(), 1u);
    EXPECT_EQ(logs.entries()[0].level, log::Level::error);
    EXPECT_TRUE(logs.entries()[0].text.startsWith(QStringLiteral("could not save the history to ")
                                                  + history.fileURL()))
        << logs.entries()[0].text.toStdString();
}

TEST_F(TranscriptHistoryTest, CopyToClipboardPutsTheTextThereAndLeavesTheHistoryAlone)
{
    auto clipboard = std::make_shared<RecordingClipboard>();
    TranscriptHistory history(100, folder(), clipboard);
    const TranscriptRecord record = makeRecord(4);
    history.add(record);
    EXPECT_TRUE(history.copyToClipboard(record));
    clipboard->accepts = false;
    EXPECT_FALSE(history.copyToClipboard(record));
    EXPECT_EQ(clipboard->texts, (std::vector<QString>{record.text, record.text}));
    EXPECT_EQ(history.records(), std::vector<TranscriptRecord>{record});

    EXPECT_FALSE(TranscriptHistory(100, folder()).copyToClipboard(record));
}

} // namespace
} // namespace kestrune
