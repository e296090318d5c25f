#pragma once

#include "core/async/Clock.h"
#include "core/async/SerialExecutor.h"
#include "core/contracts/TranscriptionEngine.h"
#include "core/speech/AACEncoder.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrune {

// Transcribes through the Kestrune Cloud service with the account's session token: the recording
// as the raw AAC (.m4a) body of POST /v1/transcribe, its length, language and vocabulary hint in
// the query. A serialised object with its own worker.
class CloudTranscriptionEngine final : public TranscriptionEngine {
public:
    struct Configuration {
        QString baseURL;
        QString sessionToken;
        std::optional<QString> language;
        double timeoutSeconds = 30;
        std::shared_ptr<const AACEncoder> aacEncoder;
        // The clock of the request's deadline; the system clock when null.
        Clock* clock = nullptr;
    };

    // One trailing "/" of the base address is removed.
    explicit CloudTranscriptionEngine(Configuration configuration);

    const Configuration& configuration() const { return *m_configuration; }

    // Nothing to check or load.
    Task<> prepare() override;
    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> prompt) override;

    // The shortest decimal text that reads back as `seconds`, always with a fractional part
    // (1.0, 2.5, 6.25e-05).
    static QString durationText(double seconds);

private:
    std::shared_ptr<const Configuration> m_configuration;
    SerialExecutor m_executor{"cloud-transcription"};
};

} // namespace kestrune
