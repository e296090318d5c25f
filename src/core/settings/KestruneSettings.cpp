#include "core/settings/KestruneSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace kestrune {

namespace {

namespace Key {
const QString binding = QStringLiteral("binding");
const QString hotkeyMode = QStringLiteral("hotkeyMode");
const QString model = QStringLiteral("model");
const QString dictionary = QStringLiteral("dictionary");
const QString cleanupEnabled = QStringLiteral("cleanupEnabled");
const QString playFeedbackSounds = QStringLiteral("playFeedbackSounds");
const QString language = QStringLiteral("language");
const QString keepOnClipboard = QStringLiteral("keepOnClipboard");
const QString livePreviewEnabled = QStringLiteral("livePreviewEnabled");
const QString voiceFilterEnabled = QStringLiteral("voiceFilterEnabled");
const QString voiceEmbedding = QStringLiteral("voiceEmbedding");
const QString voiceEmbeddingModel = QStringLiteral("voiceEmbeddingModel");
const QString onboardingVersion = QStringLiteral("onboardingVersion");
const QString onboardingWasPresented = QStringLiteral("onboardingWasPresented");
const QString cleanupProvider = QStringLiteral("cleanupProvider");
const QString cleanupModel = QStringLiteral("cleanupModel");
const QString cleanupBaseURL = QStringLiteral("cleanupBaseURL");
const QString transcriptionSource = QStringLiteral("transcriptionSource");
const QString asrProvider = QStringLiteral("asrProvider");
const QString asrModel = QStringLiteral("asrModel");
const QString asrBaseURL = QStringLiteral("asrBaseURL");
const QString terminalWindowClasses = QStringLiteral("terminalWindowClasses");

// Keys that earlier versions, which had no onboarding bookkeeping, already wrote; in key order.
const std::array<const QString*, 17> legacyMarkers{
    &binding, &hotkeyMode, &model, &dictionary, &cleanupEnabled, &playFeedbackSounds, &language,
    &keepOnClipboard, &livePreviewEnabled, &voiceFilterEnabled, &cleanupProvider, &cleanupModel,
    &cleanupBaseURL, &transcriptionSource, &asrProvider, &asrModel, &asrBaseURL,
};
} // namespace Key

// --- "JSON data": any JSON value (a bare string included) as the bytes of its text.

// QJsonDocument only reads and writes objects and arrays; a bare value travels inside a
// one-element array.
std::optional<QJsonValue> parseJSON(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + bytes + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

QByteArray serializeJSON(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

template <typename T>
concept RawValueEnum = requires(T value, QStringView raw) {
    { value.rawValue() } -> std::convertible_to<QString>;
    { T::fromRawValue(raw) } -> std::same_as<std::optional<T>>;
};

template <typename T>
struct JSONCodec;

template <RawValueEnum T>
struct JSONCodec<T> {
    static std::optional<T> decode(const QJsonValue& json)
    {
        return json.isString() ? T::fromRawValue(json.toString()) : std::nullopt;
    }
    static std::optional<QByteArray> encode(const T& value) { return serializeJSON(value.rawValue()); }
};

template <>
struct JSONCodec<HotkeyBinding> {
    static std::optional<HotkeyBinding> decode(const QJsonValue& json)
    {
        if (!json.isObject())
            return std::nullopt;
        const auto binding = HotkeyBinding::fromJson(json.toObject());
        return binding ? std::optional(*binding) : std::nullopt;
    }
    static std::optional<QByteArray> encode(const HotkeyBinding& value) { return serializeJSON(value.toJson()); }
};

template <>
struct JSONCodec<TermDictionary> {
    static std::optional<TermDictionary> decode(const QJsonValue& json)
    {
        return json.isObject() ? TermDictionary::fromJson(json.toObject()) : std::nullopt;
    }
    static std::optional<QByteArray> encode(const TermDictionary& value) { return serializeJSON(value.toJson()); }
};

template <>
struct JSONCodec<QStringList> {
    static std::optional<QStringList> decode(const QJsonValue& json)
    {
        if (!json.isArray())
            return std::nullopt;
        QStringList list;
        for (const QJsonValue& element : json.toArray()) {
            if (!element.isString())
                return std::nullopt;
            list.append(element.toString());
        }
        return list;
    }
    static std::optional<QByteArray> encode(const QStringList& value)
    {
        return serializeJSON(QJsonArray::fromStringList(value));
    }
};

template <>
struct JSONCodec<std::optional<std::vector<float>>> {
    using Embedding = std::optional<std::vector<float>>;

    static std::optional<Embedding> decode(const QJsonValue& json)
    {
        if (json.isNull())
            return Embedding();
        if (!json.isArray())
            return std::nullopt;
        std::vector<float> values;
        for (const QJsonValue& element : json.toArray()) {
            if (!element.isDouble() || std::abs(element.toDouble()) > std::numeric_limits<float>::max())
                return std::nullopt;
            values.push_back(float(element.toDouble()));
        }
        return Embedding(std::move(values));
    }

    // Written by hand so every number is the shortest text that reads back as the same float
    // (through a double it would gain digits); a number JSON cannot hold fails the encoding.
    static std::optional<QByteArray> encode(const Embedding& value)
    {
        if (!value)
            return QByteArray("null");
        QByteArray out("[");
        for (std::size_t i = 0; i < value->size(); ++i) {
            const float number = (*value)[i];
            if (!std::isfinite(number))
                return std::nullopt;
            std::array<char, 32> text;
            const auto result = std::to_chars(text.data(), text.data() + text.size(), number);
            if (i > 0)
                out.append(',');
            out.append(text.data(), result.ptr - text.data());
        }
        out.append(']');
        return out;
    }
};

// --- How each property type is kept in the store.

template <typename T>
struct Stored {
    static std::optional<T> read(const DefaultsStore& store, const QString& key)
    {
        const std::optional<QByteArray> bytes = store.data(key);
        if (!bytes)
            return std::nullopt;
        const std::optional<QJsonValue> json = parseJSON(*bytes);
        return json ? JSONCodec<T>::decode(*json) : std::nullopt;
    }
    static void write(DefaultsStore& store, const QString& key, const T& value)
    {
        if (const std::optional<QByteArray> bytes = JSONCodec<T>::encode(value))
            store.setObject(key, *bytes);
    }
};

template <>
struct Stored<bool> {
    static std::optional<bool> read(const DefaultsStore& store, const QString& key) { return store.boolean(key); }
    static void write(DefaultsStore& store, const QString& key, bool value) { store.setObject(key, value); }
};

template <>
struct Stored<qint64> {
    static std::optional<qint64> read(const DefaultsStore& store, const QString& key) { return store.integer(key); }
    static void write(DefaultsStore& store, const QString& key, qint64 value) { store.setObject(key, value); }
};

template <>
struct Stored<QString> {
    static std::optional<QString> read(const DefaultsStore& store, const QString& key) { return store.string(key); }
    static void write(DefaultsStore& store, const QString& key, const QString& value)
    {
        store.setObject(key, value);
    }
};

template <typename T>
void load(const DefaultsStore& store, const QString& key, T& field)
{
    if (std::optional<T> stored = Stored<T>::read(store, key))
        field = std::move(*stored);
}

QString orDefault(const QString& value, const QString& fallback)
{
    return value.isEmpty() ? fallback : value;
}

} // namespace

KestruneSettings::KestruneSettings(std::shared_ptr<DefaultsStore> defaults, Keychain keychain, QObject* parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_keychain(std::move(keychain))
    , m_binding(HotkeyBinding::defaultBinding())
    , m_dictionary(TermDictionary::defaultDictionary())
{
    const DefaultsStore& store = *m_defaults;
    for (const QString* key : Key::legacyMarkers) {
        if (store.contains(*key)) {
            m_hadLegacyConfiguration = true;
            break;
        }
    }
    load(store, Key::binding, m_binding);
    load(store, Key::hotkeyMode, m_hotkeyMode);
    load(store, Key::model, m_model);
    load(store, Key::dictionary, m_dictionary);
    load(store, Key::cleanupEnabled, m_cleanupEnabled);
    load(store, Key::cleanupProvider, m_cleanupProvider);
    load(store, Key::cleanupModel, m_cleanupModel);
    load(store, Key::cleanupBaseURL, m_cleanupBaseURL);
    load(store, Key::transcriptionSource, m_transcriptionSource);
    load(store, Key::asrProvider, m_asrProvider);
    load(store, Key::asrModel, m_asrModel);
    load(store, Key::asrBaseURL, m_asrBaseURL);
    load(store, Key::playFeedbackSounds, m_playFeedbackSounds);
    load(store, Key::onboardingVersion, m_onboardingVersion);
    load(store, Key::onboardingWasPresented, m_onboardingWasPresented);
    load(store, Key::keepOnClipboard, m_keepOnClipboard);
    load(store, Key::livePreviewEnabled, m_livePreviewEnabled);
    load(store, Key::voiceFilterEnabled, m_voiceFilterEnabled);
    load(store, Key::voiceEmbedding, m_voiceEmbedding);
    load(store, Key::voiceEmbeddingModel, m_voiceEmbeddingModel);
    load(store, Key::language, m_spokenLanguages);
    load(store, Key::terminalWindowClasses, m_terminalWindowClasses);
}

template <typename T>
void KestruneSettings::assign(T& field, const T& value, void (KestruneSettings::*changed)(), const QString& key)
{
    const bool differs = !(field == value);
    field = value;
    if (differs)
        (this->*changed)();
    // Written even when equal, like every assignment.
    Stored<T>::write(*m_defaults, key, field);
}

void KestruneSettings::setBinding(const HotkeyBinding& value)
{
    assign(m_binding, value, &KestruneSettings::bindingChanged, Key::binding);
}
void KestruneSettings::setHotkeyMode(HotkeyMode value)
{
    assign(m_hotkeyMode, value, &KestruneSettings::hotkeyModeChanged, Key::hotkeyMode);
}
void KestruneSettings::setModel(OnDeviceModel value)
{
    assign(m_model, value, &KestruneSettings::modelChanged, Key::model);
}
void KestruneSettings::setDictionary(const TermDictionary& value)
{
    assign(m_dictionary, value, &KestruneSettings::dictionaryChanged, Key::dictionary);
}
void KestruneSettings::setCleanupEnabled(bool value)
{
    assign(m_cleanupEnabled, value, &KestruneSettings::cleanupEnabledChanged, Key::cleanupEnabled);
}
void KestruneSettings::setCleanupProvider(CleanupProvider value)
{
    assign(m_cleanupProvider, value, &KestruneSettings::cleanupProviderChanged, Key::cleanupProvider);
}
void KestruneSettings::setCleanupModel(const QString& value)
{
    assign(m_cleanupModel, value, &KestruneSettings::cleanupModelChanged, Key::cleanupModel);
}
void KestruneSettings::setCleanupBaseURL(const QString& value)
{
    assign(m_cleanupBaseURL, value, &KestruneSettings::cleanupBaseURLChanged, Key::cleanupBaseURL);
}
void KestruneSettings::setTranscriptionSource(TranscriptionSource value)
{
    assign(m_transcriptionSource, value, &KestruneSettings::transcriptionSourceChanged, Key::transcriptionSource);
}
void KestruneSettings::setASRProvider(ASRProvider value)
{
    assign(m_asrProvider, value, &KestruneSettings::asrProviderChanged, Key::asrProvider);
}
void KestruneSettings::setASRModel(const QString& value)
{
    assign(m_asrModel, value, &KestruneSettings::asrModelChanged, Key::asrModel);
}
void KestruneSettings::setASRBaseURL(const QString& value)
{
    assign(m_asrBaseURL, value, &KestruneSettings::asrBaseURLChanged, Key::asrBaseURL);
}
void KestruneSettings::setPlayFeedbackSounds(bool value)
{
    assign(m_playFeedbackSounds, value, &KestruneSettings::playFeedbackSoundsChanged, Key::playFeedbackSounds);
}
void KestruneSettings::setOnboardingVersion(qint64 value)
{
    assign(m_onboardingVersion, value, &KestruneSettings::onboardingVersionChanged, Key::onboardingVersion);
}
void KestruneSettings::setOnboardingWasPresented(bool value)
{
    assign(m_onboardingWasPresented, value, &KestruneSettings::onboardingWasPresentedChanged,
           Key::onboardingWasPresented);
}
void KestruneSettings::setKeepOnClipboard(bool value)
{
    assign(m_keepOnClipboard, value, &KestruneSettings::keepOnClipboardChanged, Key::keepOnClipboard);
}
void KestruneSettings::setLivePreviewEnabled(bool value)
{
    assign(m_livePreviewEnabled, value, &KestruneSettings::livePreviewEnabledChanged, Key::livePreviewEnabled);
}
void KestruneSettings::setVoiceFilterEnabled(bool value)
{
    assign(m_voiceFilterEnabled, value, &KestruneSettings::voiceFilterEnabledChanged, Key::voiceFilterEnabled);
}
void KestruneSettings::setVoiceEmbedding(const std::optional<std::vector<float>>& value)
{
    assign(m_voiceEmbedding, value, &KestruneSettings::voiceEmbeddingChanged, Key::voiceEmbedding);
}
void KestruneSettings::setVoiceEmbeddingModel(const QString& value)
{
    assign(m_voiceEmbeddingModel, value, &KestruneSettings::voiceEmbeddingModelChanged, Key::voiceEmbeddingModel);
}
void KestruneSettings::setSpokenLanguages(const QStringList& value)
{
    assign(m_spokenLanguages, value, &KestruneSettings::spokenLanguagesChanged, Key::language);
}

void KestruneSettings::setTerminalWindowClasses(const QStringList& value)
{
    assign(m_terminalWindowClasses, value, &KestruneSettings::terminalWindowClassesChanged,
           Key::terminalWindowClasses);
}

std::optional<QString> KestruneSettings::primaryLanguage() const
{
    if (m_spokenLanguages.isEmpty())
        return std::nullopt;
    return m_spokenLanguages.first();
}

QString KestruneSettings::resolvedCleanupModel() const
{
    return orDefault(m_cleanupModel, m_cleanupProvider.defaultModel());
}

// A stored address belongs to the custom provider alone: it must not send another provider's key
// to a host the user entered for something else and no longer sees.
QString KestruneSettings::resolvedCleanupBaseURL() const
{
    if (m_cleanupProvider != CleanupProvider::custom)
        return m_cleanupProvider.defaultBaseURL();
    return orDefault(m_cleanupBaseURL, m_cleanupProvider.defaultBaseURL());
}

QString KestruneSettings::resolvedASRModel() const
{
    return orDefault(m_asrModel, m_asrProvider.defaultModel());
}

QString KestruneSettings::resolvedASRBaseURL() const
{
    if (m_asrProvider != ASRProvider::custom)
        return m_asrProvider.defaultBaseURL();
    return orDefault(m_asrBaseURL, m_asrProvider.defaultBaseURL());
}

bool KestruneSettings::cleanupIsConfigured() const
{
    return m_cleanupEnabled && !apiKey(m_cleanupProvider).isEmpty() && !resolvedCleanupModel().isEmpty()
        && !resolvedCleanupBaseURL().isEmpty();
}

// Keys are pasted: the white space around them (a final line break above all) is never part of
// the key and would break the request's header.
QString KestruneSettings::apiKey(CleanupProvider provider) const
{
    return m_keychain.get(provider.keychainAccount()).value_or(QString()).trimmed();
}

void KestruneSettings::setAPIKey(const QString& key, CleanupProvider provider)
{
    m_keychain.set(key.trimmed(), provider.keychainAccount());
}

QString KestruneSettings::apiKey(ASRProvider provider) const
{
    return m_keychain.get(provider.keychainAccount()).value_or(QString()).trimmed();
}

void KestruneSettings::setAPIKey(const QString& key, ASRProvider provider)
{
    m_keychain.set(key.trimmed(), provider.keychainAccount());
}

bool KestruneSettings::migrateLegacyOnboardingIfNeeded(bool allPermissionsGranted)
{
    if (m_onboardingVersion != 0 || m_onboardingWasPresented)
        return false;
    if (!allPermissionsGranted && !m_hadLegacyConfiguration)
        return false;
    setOnboardingVersion(currentOnboardingVersion);
    return true;
}

} // namespace kestrune
