#pragma once

#include "core/ClosedEnum.h"

#include <QStringList>

namespace kestrune {

// The audio container a remote provider accepts.
enum class AudioUploadFormat { wav, m4a };

enum class ASRProviderCase { groq, deapi, openAI, custom };

// A remote speech-to-text service reached with the user's own key. Stored by raw value (`id`).
class ASRProvider : public ClosedEnum<ASRProvider, ASRProviderCase, 4> {
public:
    using enum ASRProviderCase;
    using ClosedEnum::ClosedEnum;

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

private:
    const struct ASRProviderInfo& info() const;
};

} // namespace kestrune
