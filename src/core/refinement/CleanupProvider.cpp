#include "core/refinement/CleanupProvider.h"

namespace kestrune {

struct CleanupProviderInfo {
    const char16_t* rawValue;
    const char16_t* displayName;
    const char16_t* defaultModel;
    std::array<const char16_t*, 4> suggestedModels; // null entries are unused
    const char16_t* keychainAccount;
    const char* baseURL;
    const char* signupURL; // null when there is no page
};

namespace {

// Indexed by the cases. Hosts come from the build; the user can point any provider
// elsewhere with the cleanup base URL setting.
const std::array<CleanupProviderInfo, 5> providers{{
    {u"gemini", u"Google Gemini", u"gemini-3.1-flash-lite",
     {u"gemini-3.1-flash-lite", u"gemini-3.1-flash", nullptr, nullptr}, u"gemini-api-key",
     KESTRUNE_GEMINI_API_ORIGIN "/v1beta", KESTRUNE_GEMINI_STUDIO_ORIGIN "/apikey"},
    {u"anthropic", u"Anthropic Claude", u"claude-haiku-4-5",
     {u"claude-haiku-4-5", u"claude-haiku-4-5-20251001", nullptr, nullptr}, u"anthropic-api-key",
     KESTRUNE_ANTHROPIC_API_ORIGIN "/v1", KESTRUNE_ANTHROPIC_CONSOLE_ORIGIN "/settings/keys"},
    {u"openRouter", u"OpenRouter", u"google/gemini-3.1-flash-lite",
     {u"google/gemini-3.1-flash-lite", u"anthropic/claude-haiku-4.5", u"openai/gpt-5-mini",
      u"meta-llama/llama-3.3-70b-instruct"},
     u"openrouter-api-key", KESTRUNE_OPENROUTER_ORIGIN "/api/v1",
     KESTRUNE_OPENROUTER_ORIGIN "/keys"},
    {u"openAI", u"OpenAI", u"gpt-5-mini", {u"gpt-5-mini", u"gpt-5-nano", nullptr, nullptr},
     u"openai-api-key", KESTRUNE_OPENAI_API_ORIGIN "/v1",
     KESTRUNE_OPENAI_PLATFORM_ORIGIN "/api-keys"},
    {u"custom", u"Custom (OpenAI-compatible)", u"", {nullptr, nullptr, nullptr, nullptr},
     u"custom-cleanup-api-key", "", nullptr},
}};

} // namespace

const CleanupProviderInfo& CleanupProvider::info() const
{
    return entry(providers);
}

QString CleanupProvider::rawValue() const
{
    return QString::fromUtf16(info().rawValue);
}

QString CleanupProvider::displayName() const
{
    return QString::fromUtf16(info().displayName);
}

QString CleanupProvider::defaultModel() const
{
    return QString::fromUtf16(info().defaultModel);
}

QStringList CleanupProvider::suggestedModels() const
{
    QStringList models;
    for (const char16_t* model : info().suggestedModels) {
        if (model)
            models.append(QString::fromUtf16(model));
    }
    return models;
}

QString CleanupProvider::keychainAccount() const
{
    return QString::fromUtf16(info().keychainAccount);
}

bool CleanupProvider::usesOpenAIDialect() const
{
    return *this == openRouter || *this == openAI || *this == custom;
}

QString CleanupProvider::defaultBaseURL() const
{
    return QString::fromUtf8(info().baseURL);
}

std::optional<QString> CleanupProvider::signupURL() const
{
    if (const char* url = info().signupURL)
        return QString::fromUtf8(url);
    return std::nullopt;
}

std::optional<CleanupProvider> CleanupProvider::fromJson(const QJsonValue& json)
{
    if (!json.isString())
        return std::nullopt;
    return fromRawValue(json.toString());
}

} // namespace kestrune
