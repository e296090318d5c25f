#pragma once

#include "core/async/Clock.h"
#include "core/refinement/TextCleaning.h"

#include <QString>

namespace kestrune {

// What the providers' own APIs share: a key, a model, a time-out and a base address (kept without
// a trailing slash).
class HostedCleanupService : public TextCleaning {
public:
    const QString& model() const { return m_model; }
    double timeoutSeconds() const { return m_timeoutSeconds; }
    const QString& baseURL() const { return m_baseURL; }

protected:
    HostedCleanupService(QString apiKey, QString model, double timeoutSeconds, const QString& baseURL, Clock* clock);

    QString m_apiKey;
    QString m_model;
    double m_timeoutSeconds;
    QString m_baseURL;
    Clock* m_clock;
};

// Cleanup through Anthropic's Messages API. The base address (path "/v1") is the provider's
// configured default; the cleanup base-address setting does not apply.
class AnthropicCleanupService final : public HostedCleanupService {
public:
    static inline const QString defaultModel = QStringLiteral("claude-haiku-4-5");

    // An empty model is replaced by `defaultModel`. The deadline runs on `clock` (the system clock
    // when null).
    AnthropicCleanupService(QString apiKey, QString model, double timeoutSeconds, QString baseURL,
                            Clock* clock = nullptr);

    Task<QString> clean(QString text, const TermDictionary& dictionary) override;
};

// Cleanup through Gemini's generateContent API. The base address (path "/v1beta") is the
// provider's configured default; the model is a path segment, percent-encoded.
class GeminiCleanupService final : public HostedCleanupService {
public:
    static inline const QString defaultModel = QStringLiteral("gemini-3.1-flash-lite");

    // The model is kept as given, even empty. The deadline runs on `clock` (the system clock when
    // null).
    GeminiCleanupService(QString apiKey, QString model, double timeoutSeconds, QString baseURL, Clock* clock = nullptr);

    Task<QString> clean(QString text, const TermDictionary& dictionary) override;
};

} // namespace kestrune
