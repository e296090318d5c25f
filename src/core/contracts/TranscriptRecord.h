#pragma once

#include "core/contracts/DictationOutcome.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <expected>
#include <optional>

namespace kestrune {

// One dictation as the history keeps it; identified by `id`.
//
// JSON: {"id": UUID string, "date": ISO 8601 string, "text", "rawText", "outcome": raw value,
// "durationSeconds": number, "targetApp": string, left out when absent}. Dates are written in UTC
// with milliseconds ("2026-01-31T08:15:00.250Z") so that a record reads back equal to the one
// written; reading accepts any ISO 8601 date-time with a zone designator, with or without
// fractional seconds.
struct TranscriptRecord {
    QUuid id;
    QDateTime date;
    // The final text (cleaned when cleanup succeeded); empty when nothing was transcribed.
    QString text;
    // The transcript after term corrections and before cleanup.
    QString rawText;
    DictationOutcome outcome = DictationOutcome::inserted;
    double durationSeconds = 0.0;
    // Identifier of the application that was in front when recording began.
    std::optional<QString> targetApp;

    QJsonObject toJson() const;
    // Fails (with a reason for the log) on a missing required key, a value of the wrong type, a
    // malformed id or date, or an unknown outcome.
    static std::expected<TranscriptRecord, QString> fromJson(const QJsonValue& json);

    friend bool operator==(const TranscriptRecord&, const TranscriptRecord&) = default;
};

// The date format of the history: UTC, milliseconds, "Z".
QString iso8601String(const QDateTime& date);
// Any ISO 8601 date-time with "Z" or a numeric offset; none for anything else.
std::optional<QDateTime> dateFromIso8601(const QString& text);

} // namespace kestrune
