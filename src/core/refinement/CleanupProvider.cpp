#include "core/refinement/CleanupProvider.h"

namespace kestrune {

namespace {

struct ProviderInfo {
    const char16_t* rawValue;
    const char16_t* displayName;
    const char16_t* defaultModel;
    std::array<const char16_t*, 4> suggestedModels; // null entries are unused
    const char16_t* keychainAccount;
    const char16_t* baseURL;
    const char16_t* signupURL; // null when there is no page
};

// Indexed by CleanupProvider::Value. Addresses are the providers' public endpoints; the user can
// point any provider elsewhere with the cleanup base URL setting.
const std::array<ProviderInfo, 5> providers{{
    {u"gemini", u"Google Gemini", u"gemini-3.1-flash-lite",
     {u"gemini-3.1-flash-lite", u"gemini-3.1-flash", nullptr, nullptr}, u"gemini-api-key",
     u"https://generativelanguage.googleapis.com/v1beta", u"https://aistudio.google.com/apikey"},
    {u"anthropic", u"Anthropic Claude", u"claude-haiku-4-5",
     {u"claude-haiku-4-5", u"claude-haiku-4-5-20251001", nullptr, nullptr}, u"anthropic-api-key",
     u"https://api.anthropic.com/v1", u"https://console.anthropic.com/settings/keys"},
    {u"openRouter", u"OpenRouter", u"google/gemini-3.1-flash-lite",
     {u"google/gemini-3.1-flash-lite", u"anthropic/claude-haiku-4.5", u"openai/gpt-5-mini",
      u"meta-llama/llama-3.3-70b-instruct"},
     u"openrouter-api-key", u"https://openrouter.ai/api/v1", u"https://openrouter.ai/keys"},
    {u"openAI", u"OpenAI", u"gpt-5-mini", {u"gpt-5-mini", u"gpt-5-nano", nullptr, nullptr},
     u"openai-api-key", u"https://api.openai.com/v1", u"https://platform.openai.com/api-keys"},
    {u"custom", u"Custom (OpenAI-compatible)", u"", {nullptr, nullptr, nullptr, nullptr},
     u"custom-cleanup-api-key", u"", nullptr},
}};

const ProviderInfo& info(CleanupProvider provider)
{
    return providers[static_cast<std::size_t>(CleanupProvider::Value(provider))];
}

} // namespace

QString CleanupProvider::rawValue() const
{
    return QString::fromUtf16(info(*this).rawValue);
}

QString CleanupProvider::displayName() const
{
    return QString::fromUtf16(info(*this).displayName);
}

QString CleanupProvider::defaultModel() const
{
    return QString::fromUtf16(info(*this).defaultModel);
}

QStringList CleanupProvider::suggestedModels() const
{
    QStringList models;
    for (const char16_t* model : info(*this).suggestedModels) {
        if (model)
            models.append(QString::fromUtf16(model));
    }
    return models;
}

QString CleanupProvider::keychainAccount() const
{
    return QString::fromUtf16(info(*this).keychainAccount);
}

bool CleanupProvider::usesOpenAIDialect() const
{
    return m_value == openRouter || m_value == openAI || m_value == custom;
}

QString CleanupProvider::defaultBaseURL() const
{
    return QString::fromUtf16(info(*this).baseURL);
}

std::optional<QString> CleanupProvider::signupURL() const
{
    if (const char16_t* url = info(*this).signupURL)
        return QString::fromUtf16(url);
    return std::nullopt;
}

std::optional<CleanupProvider> CleanupProvider::fromRawValue(QStringView raw)
{
    for (CleanupProvider provider : allCases()) {
        if (provider.rawValue() == raw)
            return provider;
    }
    return std::nullopt;
}

const std::array<CleanupProvider, 5>& CleanupProvider::allCases()
{
    static const std::array<CleanupProvider, 5> cases{gemini, anthropic, openRouter, openAI, custom};
    return cases;
}

std::optional<CleanupProvider> CleanupProvider::fromJson(const QJsonValue& json)
{
    if (!json.isString())
        return std::nullopt;
    return fromRawValue(json.toString());
}

} // namespace kestrune
