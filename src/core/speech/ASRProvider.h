#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace kestrune {

// The audio container a remote provider accepts.
enum class AudioUploadFormat { wav, m4a };

// A remote speech-to-text service reached with the user's own key. Stored by raw value (`id`).
class ASRProvider {
public:
    enum Value { groq, deapi, openAI, custom };

    constexpr ASRProvider(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const;
    // Empty for `custom`.
    QString defaultModel() const;
    QStringList suggestedModels() const;
    AudioUploadFormat uploadFormat() const;
    // The secret store account holding the key; `openAI` shares its account with cleanup.
    QString keychainAccount() const;
    std::optional<QString> approximateCostPerHour() const;
    // The OpenAI-compatible API base address; empty for `custom`. Hosts come from the build.
    QString defaultBaseURL() const;
    // The page where the user creates a key; absent for `custom`.
    std::optional<QString> signupURL() const;

    static std::optional<ASRProvider> fromRawValue(QStringView raw);
    static const std::array<ASRProvider, 4>& allCases();

private:
    Value m_value;
};

} // namespace kestrune
