#pragma once

// The parts every network cleanup service shares: the trimmed input, the prompt texts, sending
// with the common failure mapping, and pieces of the answer's JSON.

#include "core/Error.h"
#include "core/async/Task.h"
#include "core/net/Http.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrune {

struct TermDictionary;

namespace cleanup {

// A key the provider could never be sent: it holds a control character.
class InvalidSecretError final : public Error {
public:
    InvalidSecretError();
};

// White space and newlines trimmed from both ends.
QString trimmed(const QString& text);

struct Prompt {
    QString system;
    QString user;
};
// The system instruction with the dictionary's hint, and the user message of `text`.
Prompt prompt(const QString& trimmedText, const TermDictionary& dictionary);

// The answer budget of the native services: 1024 tokens below 2048 characters, half the
// character count from there on.
int maxOutputTokens(const QString& trimmedText);

// Throws InvalidSecretError when the key cannot go into a header.
void requireUsableKey(const QString& apiKey);

// A POST with a JSON body, due within the time-out on `clock` (the system clock when null).
HttpRequest jsonRequest(const QUrl& url, HttpHeaders headers, const QJsonObject& body, double timeoutSeconds,
                        Clock* clock);

// Sends and returns the body of a 2xx answer. A time-out throws CleanupError::timedOut, another
// status CleanupError::http (with `apiKey` redacted from the body); other transport errors pass
// through.
Task<QByteArray> send(HttpRequest request, QString apiKey);

// The concatenated string "text" members of the objects in `array`, in order; others skipped.
QString joinedTexts(const QJsonArray& array);

// The text without control characters, trimmed, or CleanupError::emptyResponse when nothing is
// left.
QString requireText(const QString& text);

} // namespace cleanup
} // namespace kestrune
