#include "core/refinement/CleanupProvider.h"

#include "core/RawValue.h"

namespace kestrune {

namespace {

struct ProviderInfo {
    const char16_t* rawValue;
    const char16_t* displayName;
    const char16_t* defaultModel;
    std::array<const char16_t*, 4> suggestedModels; // null entries are unused
    const char16_t* keychainAccount;
    const char* baseURL;
    const char* signupURL; // null when there is no page
};

// Indexed by CleanupProvider::Value. Hosts come from the build; the user can point any provider
// elsewhere with the cleanup base URL setting.
const std::array<ProviderInfo, 5> providers{{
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
    return QString::fromUtf8(info(*this).baseURL);
}

std::optional<QString> CleanupProvider::signupURL() const
{
    if (const char* url = info(*this).signupURL)
        return QString::fromUtf8(url);
    return std::nullopt;
}

std::optional<CleanupProvider> CleanupProvider::fromRawValue(QStringView raw)
{
    return caseWithRawValue(allCases(), raw);
}

const std::array<CleanupProvider, 5>& CleanupProvider::allCases()
{
    static const std::array<CleanupProvider, 5> cases{gemini, anthropic, openRouter, openAI,
                                                      custom};
    return cases;
}

std::optional<CleanupProvider> CleanupProvider::fromJson(const QJsonValue& json)
{
    if (!json.isString())
        return std::nullopt;
    return fromRawValue(json.toString());
}

} // namespace kestrune
