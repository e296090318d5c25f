#include "core/catalog/ASRProvider.h"

namespace kestrune {

struct ASRProviderInfo {
    const char16_t* rawValue;
    const char16_t* displayName;
    const char16_t* defaultModel;
    std::array<const char16_t*, 2> suggestedModels; // null entries are unused
    AudioUploadFormat uploadFormat;
    const char16_t* keychainAccount;
    const char16_t* costPerHour;     // null when unknown
    const char* baseURL;
    const char* signupURL;           // null when there is no page
};

namespace {

// Indexed by the cases.
const std::array<ASRProviderInfo, 4> providers{{
    {u"groq", u"Groq", u"whisper-large-v3-turbo", {u"whisper-large-v3-turbo", u"whisper-large-v3"},
     AudioUploadFormat::wav, u"groq-api-key", u"~$0.04/hour of audio",
     KESTRUNE_GROQ_API_ORIGIN "/openai/v1", KESTRUNE_GROQ_CONSOLE_ORIGIN "/keys"},
    {u"deapi", u"deAPI", u"WhisperLargeV3", {u"WhisperLargeV3", u"WhisperLargeV3Ct2"},
     AudioUploadFormat::m4a, u"deapi-api-key",
     u"~$0.021/hour of audio · $5 free credit to start", KESTRUNE_DEAPI_API_ORIGIN "/v1",
     KESTRUNE_DEAPI_APP_ORIGIN "/settings/api-keys"},
    {u"openAI", u"OpenAI", u"whisper-1", {u"whisper-1", u"gpt-4o-mini-transcribe"},
     AudioUploadFormat::wav, u"openai-api-key", u"~$0.36/hour of audio",
     KESTRUNE_OPENAI_API_ORIGIN "/v1", KESTRUNE_OPENAI_PLATFORM_ORIGIN "/api-keys"},
    {u"custom", u"Custom (OpenAI-compatible)", u"", {nullptr, nullptr}, AudioUploadFormat::wav,
     u"custom-asr-api-key", nullptr, "", nullptr},
}};

} // namespace

const ASRProviderInfo& ASRProvider::info() const
{
    return entry(providers);
}

QString ASRProvider::rawValue() const
{
    return QString::fromUtf16(info().rawValue);
}

QString ASRProvider::displayName() const
{
    return QString::fromUtf16(info().displayName);
}

QString ASRProvider::defaultModel() const
{
    return QString::fromUtf16(info().defaultModel);
}

QStringList ASRProvider::suggestedModels() const
{
    QStringList models;
    for (const char16_t* model : info().suggestedModels) {
        if (model)
            models.append(QString::fromUtf16(model));
    }
    return models;
}

AudioUploadFormat ASRProvider::uploadFormat() const
{
    return info().uploadFormat;
}

QString ASRProvider::keychainAccount() const
{
    return QString::fromUtf16(info().keychainAccount);
}

std::optional<QString> ASRProvider::approximateCostPerHour() const
{
    if (const char16_t* cost = info().costPerHour)
        return QString::fromUtf16(cost);
    return std::nullopt;
}

QString ASRProvider::defaultBaseURL() const
{
    return QString::fromUtf8(info().baseURL);
}

std::optional<QString> ASRProvider::signupURL() const
{
    if (const char* url = info().signupURL)
        return QString::fromUtf8(url);
    return std::nullopt;
}

} // namespace kestrune
