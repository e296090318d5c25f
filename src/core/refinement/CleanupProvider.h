#pragma once

#include "core/ClosedEnum.h"

#include <QJsonValue>
#include <QStringList>

namespace kestrune {

enum class CleanupProviderCase { gemini, anthropic, openRouter, openAI, custom };

// A language-model service that polishes transcripts with the user's own key. Stored in the
// settings and in JSON by its raw value (also its `id`), which equals the case name. `allCases()`
// is the order pickers show; `fromRawValue` accepts only exact raw values ("openrouter" is none).
class CleanupProvider : public ClosedEnum<CleanupProvider, CleanupProviderCase, 5> {
public:
    using enum CleanupProviderCase;
    using ClosedEnum::ClosedEnum;

    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const;
    // Empty for `custom`.
    QString defaultModel() const;
    // Offered in the model picker; none for `custom`.
    QStringList suggestedModels() const;
    // The secret store account holding the key; `openAI` shares it with speech-to-text.
    QString keychainAccount() const;
    // True for the providers served by the OpenAI-compatible chat service.
    bool usesOpenAIDialect() const;
    // The API's base address; empty for `custom`.
    QString defaultBaseURL() const;
    // The page where the user creates a key; absent for `custom`.
    std::optional<QString> signupURL() const;

    QJsonValue toJson() const { return rawValue(); }
    static std::optional<CleanupProvider> fromJson(const QJsonValue& json);

private:
    const struct CleanupProviderInfo& info() const;
};

} // namespace kestrune
