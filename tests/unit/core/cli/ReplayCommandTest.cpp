#include "support/QtPrinters.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

const QString cliPath = QStringLiteral(KESTRUNE_BINARY_DIR "/src/cli/kestrune-cli");

// A 16 kHz mono 16-bit WAV file of a quiet tone.
QByteArray toneWav(double seconds)
{
    const int count = int(seconds * 16000);
    QByteArray data;
    for (int i = 0; i < count; ++i) {
        const qint16 sample = qint16(3000 * std::sin(2 * M_PI * 440 * i / 16000.0));
        data.append(reinterpret_cast<const char*>(&sample), 2);
    }
    QByteArray wav("RIFF");
    const auto u32 = [&wav](quint32 v) {
        v = qToLittleEndian(v);
        wav.append(reinterpret_cast<const char*>(&v), 4);
    };
    const auto u16 = [&wav](quint16 v) {
        v = qToLittleEndian(v);
        wav.append(reinterpret_cast<const char*>(&v), 2);
    };
    u32(quint32(36 + data.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(data.size()));
    return wav + data;
}

struct Replay {
    int exitCode = -1;
    std::vector<QJsonObject> lines;
    QByteArray err;
};

class ReplayCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(cliPath).isExecutable())
            GTEST_SKIP() << "kestrune-cli is not built here: " << cliPath.toStdString();
        QFile wav(dir.filePath(QStringLiteral("speech.wav")));
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write(toneWav(3.0));
    }

    Replay run(const QJsonObject& script)
    {
        const QString path = dir.filePath(QStringLiteral("script.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(script).toJson());
        file.close();
        QProcess process;
        process.start(cliPath, {QStringLiteral("replay"), path});
        EXPECT_TRUE(process.waitForFinished(60000));
        Replay replay{process.exitCode(), {}, process.readAllStandardError()};
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                replay.lines.push_back(QJsonDocument::fromJson(line).object());
        }
        return replay;
    }

    // Runs a script of tests/unit/core/cli/replay, beside the test's WAV file.
    Replay runScriptFile(const QString& name)
    {
        QFile file(QStringLiteral(KESTRUNE_SOURCE_DIR "/tests/unit/core/cli/replay/") + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return run(QJsonDocument::fromJson(file.readAll()).object());
    }

    // The lines that have `key`, as "t value" strings.
    static std::vector<QString> withKey(const Replay& replay, const QString& key)
    {
        std::vector<QString> found;
        for (const QJsonObject& line : replay.lines) {
            if (line.contains(key))
                found.push_back(
                    QStringLiteral("%1 %2")
                        .arg(line.value("t").toDouble())
                        .arg(line.value(key).isString()
                                 ? line.value(key).toString()
                                 : QString::fromUtf8(QJsonDocument(line.value(key).toObject())
                                                         .toJson(QJsonDocument::Compact))));
        }
        return found;
    }

    QTemporaryDir dir;
};

TEST_F(ReplayCommand, PrintsTheSessionOfAScriptedDictation)
{
    const QJsonObject script{
        {"audio", "speech.wav"},
        {"settings", QJsonObject{{"terms", QJsonArray{"Kestrune"}}}},
        {"engine",
         QJsonObject{{"prepareSeconds", 0.5},
                     {"transcripts",
                      QJsonArray{QJsonObject{{"text", "hello kestrune"}, {"seconds", 0.8}}}}}},
        {"cleaner", QJsonObject{{"text", "Hello, Kestrune."}}},
        {"frontmost", "org.example.Editor"},
        {"events",
         QJsonArray{
             QJsonObject{{"at", 0.2}, {"key", "down"}}, QJsonObject{{"at", 0.3}, {"key", "up"}},
             QJsonObject{{"at", 1.0}, {"key", "down"}}, QJsonObject{{"at", 2.2}, {"key", "up"}}}},
        {"until", 6},
    };
    const Replay replay = run(script);
    ASSERT_EQ(replay.exitCode, 0) << replay.err.toStdString();

    EXPECT_EQ(withKey(replay, "phase"),
              (std::vector<QString>{"0.2 modelLoading", "1 recording", "2.2 transcribing",
                                    "3 cleaning", "3 idle"}));
    EXPECT_EQ(withKey(replay, "sound"), (std::vector<QString>{"1 Tink", "3 Pop"}));
    EXPECT_EQ(withKey(replay, "insert"), (std::vector<QString>{"3 Hello, Kestrune."}));
    const std::vector<QString> logs = withKey(replay, "log");
    EXPECT_NE(std::find(logs.begin(), logs.end(), "3 transcribed 1.20s audio in 0.80s, 14 chars"),
              logs.end());

    std::vector<QJsonObject> records;
    for (const QJsonObject& line : replay.lines) {
        if (line.contains("record"))
            records.push_back(line.value("record").toObject());
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].value("outcome").toString(), "inserted");
    EXPECT_EQ(records[0].value("text").toString(), "Hello, Kestrune.");
    EXPECT_EQ(records[0].value("rawText").toString(), "hello Kestrune");
    EXPECT_DOUBLE_EQ(records[0].value("durationSeconds").toDouble(), 1.2);
    EXPECT_EQ(records[0].value("targetApp").toString(), "org.example.Editor");
}

// Each records "t outcome text" per history record.
std::vector<QString> recordsOf(const Replay& replay)
{
    std::vector<QString> records;
    for (const QJsonObject& line : replay.lines) {
        if (!line.contains("record"))
            continue;
        const QJsonObject record = line.value("record").toObject();
        records.push_back(
            QStringLiteral("%1 %2 %3")
                .arg(line.value("t").toDouble())
                .arg(record.value("outcome").toString(), record.value("text").toString()));
    }
    return records;
}

TEST_F(ReplayCommand, ChangingToAModeThatNeverLatchesEndsAHandsFreeDictation)
{
    const Replay replay = runScriptFile("mode-change-ends-hands-free.json");
    ASSERT_EQ(replay.exitCode, 0) << replay.err.toStdString();
    EXPECT_EQ(withKey(replay, "insert"), (std::vector<QString>{"2 hands free", "4 hands free"}));
    EXPECT_EQ(recordsOf(replay),
              (std::vector<QString>{"2 inserted hands free", "4 inserted hands free"}));
}

TEST_F(ReplayCommand, AFailedInsertionIsShownAndTheNextDictationWorks)
{
    const Replay replay = runScriptFile("failed-insertion-returns-to-idle.json");
    ASSERT_EQ(replay.exitCode, 0) << replay.err.toStdString();
    EXPECT_EQ(withKey(replay, "insert"),
              (std::vector<QString>{"1.5 first words", "7.5 first words"}));
    EXPECT_EQ(withKey(replay, "message"),
              (std::vector<QString>{"1.5 Insertion failed (scripted)"}));
    EXPECT_EQ(withKey(replay, "phase"),
              (std::vector<QString>{"0.5 recording", "1.5 transcribing", "1.5 cleaning",
                                    "1.5 error", "5.5 idle", "6.5 recording", "7.5 transcribing",
                                    "7.5 cleaning", "7.5 idle"}));
    EXPECT_EQ(recordsOf(replay),
              (std::vector<QString>{"1.5 inserted first words", "7.5 inserted first words"}));
}

TEST_F(ReplayCommand, RecoveryTakesOnlyTheRecordingsLeftBeforeStartUp)
{
    const Replay replay = runScriptFile("recovery-takes-only-left-over-recordings.json");
    ASSERT_EQ(replay.exitCode, 0) << replay.err.toStdString();
    EXPECT_EQ(recordsOf(replay),
              (std::vector<QString>{"30 recovered left over", "42 inserted new words"}));
}

TEST_F(ReplayCommand, ReportsBadScriptsAndUsage)
{
    const Replay missingAudio = run(QJsonObject{{"audio", "absent.wav"}});
    EXPECT_EQ(missingAudio.exitCode, 1);
    EXPECT_TRUE(missingAudio.err.contains("absent.wav")) << missingAudio.err.toStdString();
    EXPECT_TRUE(missingAudio.lines.empty());

    QProcess process;
    process.start(cliPath, {QStringLiteral("replay")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);

    // Anything replay does not know is named, and is wrong usage.
    const struct {
        QJsonObject script;
        QByteArray named;
    } unknown[] = {
        {{{"audio", "speech.wav"}, {"volume", 3}}, "unknown key \"volume\" in the script"},
        {{{"audio", "speech.wav"}, {"insertion", "sometimes"}},
         "unknown value \"sometimes\" for \"insertion\""},
        {{{"audio", "speech.wav"}, {"settings", QJsonObject{{"hotkeyMode", "tap"}}}},
         "unknown value \"tap\" for settings.hotkeyMode"},
        {{{"audio", "speech.wav"},
          {"events", QJsonArray{QJsonObject{{"at", 1}, {"settings", QJsonObject{{"colour", 1}}}}}}},
         "unknown key \"colour\" in events[0].settings"},
        {{{"audio", "speech.wav"},
          {"events", QJsonArray{QJsonObject{{"at", 1}, {"key", "sideways"}}}}},
         "unknown value \"sideways\" for events[0].key"},
        {{{"audio", "speech.wav"},
          {"engine", QJsonObject{{"transcripts", QJsonArray{QJsonObject{{"txt", "a"}}}}}}},
         "unknown key \"txt\" in engine.transcripts[0]"},
        {{{"audio", "speech.wav"}, {"pending", QJsonArray{QJsonObject{{"seconds", -1}}}}},
         "pending[0].seconds must be a number of seconds (0 or more)"},
        {{{"audio", "speech.wav"}, {"until", "later"}},
         "\"until\" must be a number of seconds (0 or more)"},
        {{{"audio", "speech.wav"},
          {"voiceFilter", QJsonObject{{"prepareSeconds", 1}, {"strict", true}}}},
         "unknown key \"strict\" in voiceFilter"},
    };
    for (const auto& c : unknown) {
        const Replay bad = run(c.script);
        EXPECT_EQ(bad.exitCode, 2) << c.named.constData();
        EXPECT_TRUE(bad.err.contains(c.named)) << bad.err.toStdString();
        EXPECT_TRUE(bad.lines.empty());
    }
}

} // namespace
} // namespace kestrune
