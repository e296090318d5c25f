#include "core/contracts/TranscriptRecord.h"

namespace kestrune {

namespace {

const QString idKey = QStringLiteral("id");
const QString dateKey = QStringLiteral("date");
const QString textKey = QStringLiteral("text");
const QString rawTextKey = QStringLiteral("rawText");
const QString outcomeKey = QStringLiteral("outcome");
const QString durationKey = QStringLiteral("durationSeconds");
const QString targetAppKey = QStringLiteral("targetApp");

std::expected<QJsonValue, QString> required(const QJsonObject& object, const QString& key,
                                            QJsonValue::Type type)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        return std::unexpected(QStringLiteral("missing key \"%1\"").arg(key));
    if (found->type() != type)
        return std::unexpected(QStringLiteral("key \"%1\" has the wrong type").arg(key));
    return *found;
}

} // namespace

QString iso8601String(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> dateFromIso8601(const QString& text)
{
    // Without a zone designator the moment would depend on the reader's time zone.
    const bool hasZone = text.endsWith(QLatin1Char('Z'))
        || (text.size() > 6
            && (text[text.size() - 6] == QLatin1Char('+') || text[text.size() - 6] == QLatin1Char('-'))
            && text[text.size() - 3] == QLatin1Char(':'));
    if (!hasZone || !text.contains(QLatin1Char('T')))
        return std::nullopt;
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

QJsonObject TranscriptRecord::toJson() const
{
    QJsonObject object{
        {idKey, id.toString(QUuid::WithoutBraces).toUpper()},
        {dateKey, iso8601String(date)},
        {textKey, text},
        {rawTextKey, rawText},
        {outcomeKey, outcome.rawValue()},
        {durationKey, durationSeconds},
    };
    if (targetApp)
        object.insert(targetAppKey, *targetApp);
    return object;
}

std::expected<TranscriptRecord, QString> TranscriptRecord::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::unexpected(QStringLiteral("a record is not an object"));
    const QJsonObject object = json.toObject();

    const auto id = required(object, idKey, QJsonValue::String);
    const auto date = required(object, dateKey, QJsonValue::String);
    const auto text = required(object, textKey, QJsonValue::String);
    const auto rawText = required(object, rawTextKey, QJsonValue::String);
    const auto outcome = required(object, outcomeKey, QJsonValue::String);
    const auto duration = required(object, durationKey, QJsonValue::Double);
    for (const auto* value : {&id, &date, &text, &rawText, &outcome, &duration}) {
        if (!value->has_value())
            return std::unexpected(value->error());
    }

    TranscriptRecord record;
    const QString idText = id->toString();
    record.id = QUuid::fromString(idText);
    // The canonical 36-character form only; QUuid would also accept braces.
    if (idText.size() != 36
        || (record.id.isNull() && idText != QLatin1String("00000000-0000-0000-0000-000000000000")))
        return std::unexpected(QStringLiteral("malformed id \"%1\"").arg(idText));
    const auto parsedDate = dateFromIso8601(date->toString());
    if (!parsedDate)
        return std::unexpected(QStringLiteral("malformed date \"%1\"").arg(date->toString()));
    record.date = *parsedDate;
    const auto parsedOutcome = DictationOutcome::fromRawValue(outcome->toString());
    if (!parsedOutcome)
        return std::unexpected(QStringLiteral("unknown outcome \"%1\"").arg(outcome->toString()));
    record.outcome = *parsedOutcome;
    record.text = text->toString();
    record.rawText = rawText->toString();
    record.durationSeconds = duration->toDouble();

    const auto targetApp = object.constFind(targetAppKey);
    if (targetApp != object.constEnd()) {
        // A present null reads as absent, as optional values do in the encoding we follow.
        if (targetApp->isString())
            record.targetApp = targetApp->toString();
        else if (!targetApp->isNull())
            return std::unexpected(QStringLiteral("key \"targetApp\" has the wrong type"));
    }
    return record;
}

} // namespace kestrune
