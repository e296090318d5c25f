#include "core/contracts/DictationOutcome.h"
#include "core/contracts/SampleRate.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/contracts/TranscriptRecord.h"
#include "core/contracts/TranscriptionError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrune;

namespace {

TranscriptRecord sampleRecord()
{
    return TranscriptRecord{
        QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")),
        QDateTime(QDate(2026, 1, 31), QTime(8, 15, 0, 250), Qt::UTC),
        QStringLiteral("Grüße aus Łódź — 你好 🎉"),
        QStringLiteral("grüße aus łódź 你好"),
        DictationOutcome::insertedWithoutCleanup,
        2.5,
        QStringLiteral("org.kde.kate"),
    };
}

} // namespace

TEST(PipelineValues, SampleRate)
{
    static_assert(whisperSampleRate == 16000.0);
}

TEST(DictationOutcome, RawValuesEqualCaseNamesInOrder)
{
    const char* names[] = {"inserted",        "insertedWithoutCleanup", "tooShort",
                           "silence",         "transcriptionFailed",    "microphoneUnavailable",
                           "modelNotReady",   "insertionUnverified",    "recovered"};
    const auto& all = DictationOutcome::allCases();
    ASSERT_EQ(all.size(), std::size(names));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].rawValue(), names[i]);
        EXPECT_EQ(DictationOutcome::fromRawValue(QString::fromUtf8(names[i])), all[i]);
    }
    for (const char* other : {"", "Inserted", "unknown", "inserted "})
        EXPECT_EQ(DictationOutcome::fromRawValue(QString::fromUtf8(other)), std::nullopt) << other;
}

TEST(TranscriptionError, Descriptions)
{
    const auto failed = TranscriptionError::failed(QStringLiteral("x"));
    EXPECT_EQ(failed.description(), "Transcription failed: x");
    EXPECT_STREQ(failed.what(), "Transcription failed: x");
    EXPECT_EQ(failed.kind(), TranscriptionError::Kind::failed);
    EXPECT_EQ(failed.message(), "x");

    const auto notLoaded = TranscriptionError::modelNotLoaded();
    EXPECT_EQ(notLoaded.description(), "Speech model is not loaded yet.");
    EXPECT_EQ(notLoaded.kind(), TranscriptionError::Kind::modelNotLoaded);
    EXPECT_NE(failed, notLoaded);
    EXPECT_EQ(failed, TranscriptionError::failed(QStringLiteral("x")));

    // Caught through the base, the text stays the same and UTF-8 survives.
    try {
        throw TranscriptionError::failed(QStringLiteral("Brak klucza — żółć"));
    } catch (const Error& error) {
        EXPECT_EQ(error.description(), QString::fromUtf8("Transcription failed: Brak klucza — żółć"));
        EXPECT_STREQ(error.what(), "Transcription failed: Brak klucza — żółć");
    }
}

TEST(SpeechModelLoadState, ClampedProgress)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, double>> cases{
        {std::nan(""), 0.0}, {inf, 1.0}, {-inf, 0.0}, {-0.5, 0.0}, {1.7, 1.0},
        {0.0, 0.0},          {1.0, 1.0}, {0.42, 0.42}};
    for (auto [in, out] : cases)
        EXPECT_EQ(SpeechModelLoadState::clampedProgress(in), out) << in;
}

TEST(SpeechModelLoadState, EqualityByCaseAndPayload)
{
    using S = SpeechModelLoadState;
    EXPECT_EQ(S::idle(), S::idle());
    EXPECT_EQ(S::ready(), S::ready());
    EXPECT_NE(S::idle(), S::ready());
    EXPECT_EQ(S::downloading(0.5), S::downloading(0.5));
    EXPECT_NE(S::downloading(0.5), S::downloading(0.6));
    EXPECT_NE(S::downloading(0.5), S::loading(0.5));
    EXPECT_EQ(S::loading(), S::loading(std::nullopt));
    EXPECT_EQ(S::loading(0.3), S::loading(0.3));
    EXPECT_NE(S::loading(), S::loading(0.0));
    EXPECT_NE(S::loading(0.3), S::loading(0.4));
    EXPECT_EQ(S::failed(QStringLiteral("a")), S::failed(QStringLiteral("a")));
    EXPECT_NE(S::failed(QStringLiteral("a")), S::failed(QStringLiteral("b")));

    EXPECT_EQ(S::downloading(0.5).kind(), S::Kind::downloading);
    EXPECT_EQ(S::downloading(0.5).progress(), 0.5);
    EXPECT_EQ(S::loading().progress(), std::nullopt);
    EXPECT_EQ(S::failed(QStringLiteral("no disk")).failureMessage(), "no disk");
    EXPECT_TRUE(S::ready().isReady());
    EXPECT_FALSE(S::loading(1.0).isReady());
}

TEST(TranscriptRecord, JsonRoundTrip)
{
    const TranscriptRecord record = sampleRecord();
    // Through text, as the history file does.
    const QByteArray bytes = QJsonDocument(QJsonArray{record.toJson()}).toJson();
    const auto decoded = TranscriptRecord::fromJson(QJsonDocument::fromJson(bytes).array().at(0));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
    EXPECT_EQ(*decoded, record);

    TranscriptRecord withoutApp = record;
    withoutApp.targetApp.reset();
    withoutApp.outcome = DictationOutcome::tooShort;
    withoutApp.text.clear();
    withoutApp.rawText.clear();
    EXPECT_EQ(TranscriptRecord::fromJson(withoutApp.toJson()), withoutApp);
}

TEST(TranscriptRecord, JsonShape)
{
    const QJsonObject json = sampleRecord().toJson();
    EXPECT_EQ(json.value("id").toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(json.value("date").toString(), "2026-01-31T08:15:00.250Z");
    EXPECT_EQ(json.value("outcome").toString(), "insertedWithoutCleanup");
    EXPECT_EQ(json.value("durationSeconds").toDouble(), 2.5);
    EXPECT_EQ(json.value("targetApp").toString(), "org.kde.kate");
    EXPECT_EQ(json.size(), 7);

    TranscriptRecord withoutApp = sampleRecord();
    withoutApp.targetApp.reset();
    EXPECT_FALSE(withoutApp.toJson().contains("targetApp"));

    // A date in another zone is written as the same moment in UTC.
    TranscriptRecord shifted = sampleRecord();
    shifted.date = QDateTime(QDate(2026, 1, 31), QTime(10, 15, 0, 250), Qt::OffsetFromUTC, 7200);
    EXPECT_EQ(shifted.toJson().value("date").toString(), "2026-01-31T08:15:00.250Z");
}

TEST(TranscriptRecord, ReadsDatesWithAndWithoutFractionsAndOffsets)
{
    const auto expected = QDateTime(QDate(2026, 1, 31), QTime(8, 15, 0), Qt::UTC);
    for (const char* date : {"2026-01-31T08:15:00Z", "2026-01-31T08:15:00.000Z",
                             "2026-01-31T10:15:00+02:00", "2026-01-31T03:15:00-05:00"}) {
        QJsonObject json = sampleRecord().toJson();
        json.insert("date", QString::fromUtf8(date));
        const auto decoded = TranscriptRecord::fromJson(json);
        ASSERT_TRUE(decoded.has_value()) << date;
        EXPECT_EQ(decoded->date, expected) << date;
    }
}

TEST(TranscriptRecord, NullTargetAppReadsAsAbsent)
{
    QJsonObject json = sampleRecord().toJson();
    json.insert("targetApp", QJsonValue::Null);
    const auto decoded = TranscriptRecord::fromJson(json);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->targetApp, std::nullopt);
}

TEST(TranscriptRecord, DecodingFailures)
{
    const QJsonObject good = sampleRecord().toJson();
    ASSERT_TRUE(TranscriptRecord::fromJson(good).has_value());

    for (const char* key : {"id", "date", "text", "rawText", "outcome", "durationSeconds"}) {
        QJsonObject missing = good;
        missing.remove(key);
        EXPECT_FALSE(TranscriptRecord::fromJson(missing).has_value()) << "missing " << key;
    }

    const std::vector<std::pair<const char*, QJsonValue>> wrong{
        {"id", 5},
        {"id", QStringLiteral("not-a-uuid")},
        {"id", QStringLiteral("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")},
        {"date", 12345},
        {"date", QStringLiteral("yesterday")},
        {"date", QStringLiteral("2026-01-31T08:15:00")}, // no zone: ambiguous
        {"date", QStringLiteral("2026-01-31")},
        {"date", QStringLiteral("2026-13-31T08:15:00Z")},
        {"text", QJsonValue::Null},
        {"rawText", 1},
        {"outcome", QStringLiteral("exploded")},
        {"outcome", QStringLiteral("")},
        {"outcome", 0},
        {"durationSeconds", QStringLiteral("2.5")},
        {"durationSeconds", QJsonValue::Null},
        {"targetApp", 42},
    };
    for (const auto& [key, value] : wrong) {
        QJsonObject changed = good;
        changed.insert(QString::fromUtf8(key), value);
        EXPECT_FALSE(TranscriptRecord::fromJson(changed).has_value())
            << key << " = " << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
    }
    EXPECT_FALSE(TranscriptRecord::fromJson(QJsonValue(QJsonArray{})).has_value());
    EXPECT_FALSE(TranscriptRecord::fromJson(QJsonValue(QStringLiteral("record"))).has_value());
}

TEST(TranscriptRecord, AcceptsNeverWrittenOutcomesAndLowerCaseIds)
{
    QJsonObject json = sampleRecord().toJson();
    json.insert("outcome", "insertionUnverified");
    json.insert("id", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    const auto decoded = TranscriptRecord::fromJson(json);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->outcome, DictationOutcome::insertionUnverified);
    EXPECT_EQ(decoded->id, sampleRecord().id);
}
