#pragma once

#include "core/dictation/TextCleaning.h"

#include <QString>

namespace kestrune {

// Cleanup through Anthropic's Messages API. The base address (path "/v1") is the provider's
// configured default; the cleanup base-address setting does not apply.
class AnthropicCleanupService final : public TextCleaning {
public:
    static inline const QString defaultModel = QStringLiteral("claude-haiku-4-5");

    // An empty model is replaced by `defaultModel`.
    AnthropicCleanupService(QString apiKey, QString model, double timeoutSeconds, QString baseURL);

    const QString& model() const { return m_model; }
    double timeoutSeconds() const { return m_timeoutSeconds; }
    const QString& baseURL() const { return m_baseURL; }
    Task<QString> clean(QString text, const TermDictionary& dictionary) override;

private:
    QString m_apiKey;
    QString m_model;
    double m_timeoutSeconds;
    QString m_baseURL;
};

// Cleanup through Gemini's generateContent API. The base address (path "/v1beta") is the
// provider's configured default; the model is a path segment, percent-encoded.
class GeminiCleanupService final : public TextCleaning {
public:
    static inline const QString defaultModel = QStringLiteral("gemini-3.1-flash-lite");

    // The model is kept as given, even empty.
    GeminiCleanupService(QString apiKey, QString model, double timeoutSeconds, QString baseURL);

    const QString& model() const { return m_model; }
    double timeoutSeconds() const { return m_timeoutSeconds; }
    const QString& baseURL() const { return m_baseURL; }
    Task<QString> clean(QString text, const TermDictionary& dictionary) override;

private:
    QString m_apiKey;
    QString m_model;
    double m_timeoutSeconds;
    QString m_baseURL;
};

} // namespace kestrune
