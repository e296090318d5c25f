#pragma once

#include "core/async/Clock.h"
#include "core/refinement/TextCleaning.h"

#include <QString>

#include <optional>

namespace kestrune {

// Cleanup through any server that speaks the OpenAI chat-completions protocol (OpenRouter, OpenAI,
// a custom server, and the endpoint the cloud account hands out).
class OpenAICompatibleCleanupService final : public TextCleaning {
public:
    struct Configuration {
        QString baseURL;
        QString apiKey;
        QString model;
        double timeoutSeconds = 8;
        // Sent as "HTTP-Referer" and "X-Title" when present.
        std::optional<QString> refererHeader;
        std::optional<QString> titleHeader;
        // The clock of the request's deadline; the system clock when null.
        Clock* clock = nullptr;
    };

    // One trailing "/" of the base address is removed.
    explicit OpenAICompatibleCleanupService(Configuration configuration);

    const Configuration& configuration() const { return m_configuration; }

    Task<QString> clean(QString text, const TermDictionary& dictionary) override;

private:
    Configuration m_configuration;
};

} // namespace kestrune
