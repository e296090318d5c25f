#pragma once

#include "core/async/Clock.h"
#include "core/async/SerialExecutor.h"
#include "core/catalog/ASRProvider.h"
#include "core/contracts/TranscriptionEngine.h"
#include "core/speech/AACEncoder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace kestrune {

// Transcribes through an OpenAI-compatible "/audio/transcriptions" endpoint with the user's key:
// one multipart upload per recording, WAV or AAC (.m4a; WAV when AAC encoding fails).
// A serialised object: its operations run one at a time on its own worker.
class RemoteWhisperEngine final : public TranscriptionEngine {
public:
    struct Configuration {
        QString baseURL;
        QString apiKey;
        QString model;
        std::optional<QString> language;
        AudioUploadFormat uploadFormat = AudioUploadFormat::wav;
        double timeoutSeconds = 30;
        // Null: every m4a upload falls back to WAV.
        std::shared_ptr<const AACEncoder> aacEncoder;
        // The clock of the request's deadline; the system clock when null.
        Clock* clock = nullptr;
    };

    // One trailing "/" of the base address is removed.
    explicit RemoteWhisperEngine(Configuration configuration);

    const Configuration& configuration() const { return *m_configuration; }

    Task<> prepare() override;
    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> prompt) override;

    // multipart/form-data: the text fields in order, then the file part named "file".
    static QByteArray multipartBody(const QByteArray& boundary, const QList<std::pair<QString, QString>>& fields,
                                    const QByteArray& audio, const QString& filename, const QString& contentType);

private:
    std::shared_ptr<const Configuration> m_configuration;
    SerialExecutor m_executor{"remote-transcription"};
};

} // namespace kestrune
