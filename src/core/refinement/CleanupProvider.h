#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace kestrune {

// A language-model service that polishes transcripts with the user's own key. Stored in the
// settings and in JSON by its raw value (also its `id`), which equals the case name.
class CleanupProvider {
public:
    enum Value { gemini, anthropic, openRouter, openAI, custom };

    constexpr CleanupProvider(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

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

    // None for any string that is not exactly a raw value ("openrouter" is not).
    static std::optional<CleanupProvider> fromRawValue(QStringView raw);
    // In the order pickers show them.
    static const std::array<CleanupProvider, 5>& allCases();

    QJsonValue toJson() const { return rawValue(); }
    static std::optional<CleanupProvider> fromJson(const QJsonValue& json);

private:
    Value m_value;
};

} // namespace kestrune
