#pragma once

#include "core/async/Task.h"
#include "core/net/Http.h"

#include <QString>

#include <functional>
#include <optional>

namespace kestrune {

// What a transcription service says when a request fails, in its own words.
struct TranscriptionServiceTexts {
    QString timedOut;
    // Followed by the status, ": " and the first 200 characters of the body.
    QString httpPrefix;
    QString unexpectedResponse;
    // A fixed message for particular statuses, or none.
    std::function<std::optional<QString>(int status)> messageForStatus;
};

// Sends a transcription request and returns the normalised "text" of its JSON answer. Every
// failure is a TranscriptionError with the service's texts (an answer above the size limit too),
// except other transport errors (and cancellation), which pass through. `secret` is the key the
// request carries: a server that echoes it does not get it shown.
Task<QString> sendTranscriptionRequest(HttpRequest request, TranscriptionServiceTexts texts, QString secret);

} // namespace kestrune
