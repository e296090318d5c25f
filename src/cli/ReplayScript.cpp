#include "cli/ReplayScript.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <map>

namespace kestrune::cli {

namespace {

QString typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// One JSON object of the script, read key by key; `where` names it in messages ("events[2]").
// Every key must be one the caller reads.
class ObjectReader {
public:
    ObjectReader(const QJsonValue& value, QString where, const QStringList& known)
        : m_where(std::move(where))
    {
        if (!value.isObject())
            fail(QStringLiteral("%1 must be an object, not %2").arg(m_where, typeName(value)));
        m_object = value.toObject();
        for (auto it = m_object.begin(); it != m_object.end(); ++it) {
            if (!known.contains(it.key()))
                fail(QStringLiteral("unknown key \"%1\" in %2").arg(it.key(), m_where));
        }
    }

    bool has(const QString& key) const { return m_object.contains(key); }
    QString path(const QString& key) const
    {
        return m_where == u"the script" ? QStringLiteral("\"%1\"").arg(key)
                                        : QStringLiteral("%1.%2").arg(m_where, key);
    }
    QJsonValue value(const QString& key) const { return m_object.value(key); }

    std::optional<QString> string(const QString& key) const
    {
        if (!has(key))
            return std::nullopt;
        if (!value(key).isString())
            wrongType(key, QStringLiteral("a string"));
        return value(key).toString();
    }
    std::optional<bool> boolean(const QString& key) const
    {
        if (!has(key))
            return std::nullopt;
        if (!value(key).isBool())
            wrongType(key, QStringLiteral("a boolean"));
        return value(key).toBool();
    }
    // A number of seconds, 0 or more.
    std::optional<double> seconds(const QString& key) const
    {
        if (!has(key))
            return std::nullopt;
        const double number = value(key).toDouble(-1);
        if (!value(key).isDouble() || !std::isfinite(number) || number < 0)
            fail(QStringLiteral("%1 must be a number of seconds (0 or more)").arg(path(key)));
        return number;
    }
    QJsonArray array(const QString& key) const
    {
        if (!has(key))
            return {};
        if (!value(key).isArray())
            wrongType(key, QStringLiteral("an array"));
        return value(key).toArray();
    }
    // One of the names in `values`.
    template <class T>
    std::optional<T> choice(const QString& key, const std::map<QString, T>& values) const
    {
        const std::optional<QString> name = string(key);
        if (!name)
            return std::nullopt;
        const auto it = values.find(*name);
        if (it == values.end()) {
            QStringList names;
            for (const auto& entry : values)
                names.append(entry.first);
            fail(QStringLiteral("unknown value \"%1\" for %2 (expected %3)")
                     .arg(*name, path(key), names.join(QStringLiteral(", "))));
        }
        return it->second;
    }

    [[noreturn]] static void fail(const QString& message) { throw ReplayScriptError(message); }

private:
    [[noreturn]] void wrongType(const QString& key, const QString& expected) const
    {
        fail(
            QStringLiteral("%1 must be %2, not %3").arg(path(key), expected, typeName(value(key))));
    }

    QString m_where;
    QJsonObject m_object;
};

const std::map<QString, MicrophoneAuthorization> microphoneAnswers{
    {QStringLiteral("authorized"), MicrophoneAuthorization::authorized},
    {QStringLiteral("denied"), MicrophoneAuthorization::denied},
    {QStringLiteral("restricted"), MicrophoneAuthorization::restricted},
    {QStringLiteral("notDetermined"), MicrophoneAuthorization::notDetermined},
};

const std::map<QString, replay::ScriptedInserter::Outcome> insertionAnswers{
    {QStringLiteral("inserted"), replay::ScriptedInserter::Outcome::inserted},
    {QStringLiteral("noFocusedElement"), replay::ScriptedInserter::Outcome::noFocusedElement},
    {QStringLiteral("throws"), replay::ScriptedInserter::Outcome::throws},
};

template <class Enumeration>
std::map<QString, Enumeration> rawValues()
{
    std::map<QString, Enumeration> values;
    for (const Enumeration value : Enumeration::allCases())
        values.emplace(value.rawValue(), value);
    return values;
}

ReplaySettings readSettings(const QJsonValue& value, const QString& where)
{
    const ObjectReader reader(value, where,
                              {QStringLiteral("hotkeyMode"), QStringLiteral("source"),
                               QStringLiteral("playFeedbackSounds"),
                               QStringLiteral("keepOnClipboard"), QStringLiteral("livePreview"),
                               QStringLiteral("terms"), QStringLiteral("voiceFilter")});
    ReplaySettings settings;
    settings.hotkeyMode = reader.choice(QStringLiteral("hotkeyMode"), rawValues<HotkeyMode>());
    settings.source = reader.choice(QStringLiteral("source"), rawValues<TranscriptionSource>());
    settings.playFeedbackSounds = reader.boolean(QStringLiteral("playFeedbackSounds"));
    settings.keepOnClipboard = reader.boolean(QStringLiteral("keepOnClipboard"));
    settings.livePreview = reader.boolean(QStringLiteral("livePreview"));
    settings.voiceFilter = reader.boolean(QStringLiteral("voiceFilter"));
    if (reader.has(QStringLiteral("terms"))) {
        QStringList terms;
        for (const QJsonValue& term : reader.array(QStringLiteral("terms"))) {
            if (!term.isString())
                ObjectReader::fail(QStringLiteral("%1 must hold strings, not %2")
                                       .arg(reader.path(QStringLiteral("terms")), typeName(term)));
            terms.append(term.toString());
        }
        settings.terms = terms;
    }
    return settings;
}

ReplayFrontmost readFrontmost(const ObjectReader& reader)
{
    const QJsonValue value = reader.value(QStringLiteral("frontmost"));
    if (value.isNull())
        return std::nullopt;
    if (!value.isString())
        ObjectReader::fail(QStringLiteral("%1 must be an application identifier or null, not %2")
                               .arg(reader.path(QStringLiteral("frontmost")), typeName(value)));
    return RunningApplication{value.toString()};
}

replay::EngineScript readEngine(const QJsonValue& value)
{
    const ObjectReader reader(value, QStringLiteral("engine"),
                              {QStringLiteral("prepareSeconds"), QStringLiteral("prepareError"),
                               QStringLiteral("transcripts")});
    replay::EngineScript engine;
    // The reloads a user starts show the model as being prepared until it is ready.
    engine.reportedWhenMade = SpeechModelLoadState::loading();
    engine.prepareDelay = Seconds(reader.seconds(QStringLiteral("prepareSeconds")).value_or(0));
    engine.prepareError = reader.string(QStringLiteral("prepareError"));
    engine.shutdownDelay = Seconds(0);
    const QJsonArray transcripts = reader.array(QStringLiteral("transcripts"));
    for (qsizetype i = 0; i < transcripts.size(); ++i) {
        const ObjectReader entry(
            transcripts[i], QStringLiteral("engine.transcripts[%1]").arg(i),
            {QStringLiteral("text"), QStringLiteral("error"), QStringLiteral("seconds")});
        const Seconds delay(entry.seconds(QStringLiteral("seconds")).value_or(0));
        const std::optional<QString> text = entry.string(QStringLiteral("text"));
        const std::optional<QString> error = entry.string(QStringLiteral("error"));
        if (text.has_value() == error.has_value())
            ObjectReader::fail(
                QStringLiteral("engine.transcripts[%1] needs either \"text\" or \"error\"").arg(i));
        engine.results.push_back(text ? replay::ScriptedTranscript(*text, delay)
                                      : replay::ScriptedTranscript(std::nullopt, *error, delay));
    }
    // The last transcript repeats; without any, nothing is ever heard.
    if (engine.results.empty())
        engine.results.push_back(replay::ScriptedTranscript(QString()));
    const replay::ScriptedTranscript last = engine.results.back();
    engine.results.pop_back();
    engine.text = last.text.value_or(QString());
    engine.transcribeError = last.text ? std::nullopt : std::optional<QString>(last.error);
    engine.transcribeDelay = last.delay;
    return engine;
}

replay::CleanerScript readCleaner(const QJsonValue& value)
{
    const ObjectReader reader(
        value, QStringLiteral("cleaner"),
        {QStringLiteral("text"), QStringLiteral("error"), QStringLiteral("seconds")});
    return {.text = reader.string(QStringLiteral("text")),
            .error = reader.string(QStringLiteral("error")),
            .suffix = {},
            .delay = Seconds(reader.seconds(QStringLiteral("seconds")).value_or(0))};
}

ReplayEvent readEvent(const QJsonValue& value, qsizetype index)
{
    const QString where = QStringLiteral("events[%1]").arg(index);
    const ObjectReader reader(value, where,
                              {QStringLiteral("at"), QStringLiteral("key"),
                               QStringLiteral("reload"), QStringLiteral("settings"),
                               QStringLiteral("frontmost"), QStringLiteral("microphone"),
                               QStringLiteral("insertion")});
    ReplayEvent event;
    const std::optional<double> at = reader.seconds(QStringLiteral("at"));
    if (!at)
        ObjectReader::fail(QStringLiteral("%1 needs \"at\", its time in seconds").arg(where));
    event.at = *at;
    event.key = reader.choice(
        QStringLiteral("key"),
        std::map<QString, HotkeyEdge::Kind>{{QStringLiteral("down"), HotkeyEdge::Kind::down},
                                            {QStringLiteral("up"), HotkeyEdge::Kind::up}});
    event.reload = reader.boolean(QStringLiteral("reload")).value_or(false);
    if (reader.has(QStringLiteral("settings")))
        event.settings = readSettings(reader.value(QStringLiteral("settings")),
                                      where + QStringLiteral(".settings"));
    if (reader.has(QStringLiteral("frontmost")))
        event.frontmost = readFrontmost(reader);
    event.microphone = reader.choice(QStringLiteral("microphone"), microphoneAnswers);
    event.insertion = reader.choice(QStringLiteral("insertion"), insertionAnswers);
    return event;
}

} // namespace

ReplayScript ReplayScript::fromJson(const QJsonObject& json)
{
    const ObjectReader reader(
        json, QStringLiteral("the script"),
        {QStringLiteral("audio"), QStringLiteral("settings"), QStringLiteral("microphone"),
         QStringLiteral("frontmost"), QStringLiteral("insertion"), QStringLiteral("engine"),
         QStringLiteral("cleaner"), QStringLiteral("pending"), QStringLiteral("voiceFilter"),
         QStringLiteral("events"), QStringLiteral("until")});
    ReplayScript script;
    script.audioPath = reader.string(QStringLiteral("audio")).value_or(QString());
    if (script.audioPath.isEmpty())
        ObjectReader::fail(QStringLiteral("the script names no \"audio\" WAV file"));
    if (reader.has(QStringLiteral("settings")))
        script.settings =
            readSettings(reader.value(QStringLiteral("settings")), QStringLiteral("settings"));
    script.microphone =
        reader.choice(QStringLiteral("microphone"), microphoneAnswers).value_or(script.microphone);
    if (reader.has(QStringLiteral("frontmost")))
        script.frontmost = readFrontmost(reader);
    script.insertion =
        reader.choice(QStringLiteral("insertion"), insertionAnswers).value_or(script.insertion);
    script.engine =
        readEngine(reader.has(QStringLiteral("engine")) ? reader.value(QStringLiteral("engine"))
                                                        : QJsonValue(QJsonObject()));
    if (reader.has(QStringLiteral("cleaner")))
        script.cleaner = readCleaner(reader.value(QStringLiteral("cleaner")));
    if (reader.has(QStringLiteral("voiceFilter"))) {
        const ObjectReader filter(reader.value(QStringLiteral("voiceFilter")),
                                  QStringLiteral("voiceFilter"),
                                  {QStringLiteral("prepareSeconds")});
        script.voiceFilter.prepareDelay =
            Seconds(filter.seconds(QStringLiteral("prepareSeconds")).value_or(0));
    }
    const QJsonArray pending = reader.array(QStringLiteral("pending"));
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const ObjectReader entry(pending[i], QStringLiteral("pending[%1]").arg(i),
                                 {QStringLiteral("seconds")});
        const std::optional<double> seconds = entry.seconds(QStringLiteral("seconds"));
        if (!seconds)
            ObjectReader::fail(
                QStringLiteral("pending[%1] needs \"seconds\", the length of the recording")
                    .arg(i));
        script.pendingSeconds.push_back(*seconds);
    }
    const QJsonArray events = reader.array(QStringLiteral("events"));
    for (qsizetype i = 0; i < events.size(); ++i)
        script.events.push_back(readEvent(events[i], i));
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const ReplayEvent& a, const ReplayEvent& b) { return a.at < b.at; });
    script.until = reader.seconds(QStringLiteral("until"));
    return script;
}

} // namespace kestrune::cli
