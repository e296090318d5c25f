#pragma once

#include "core/async/Clock.h"
#include "core/cloud/KestruneCloudClient.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/contracts/TranscriptionEngine.h"
#include "core/models/ModelStore.h"
#include "core/refinement/TextCleaning.h"
#include "core/speech/AACEncoder.h"
#include "core/speech/ParakeetRecognizer.h"
#include "core/speech/WhisperRecognizerPackage.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class KestruneSettings;

// An engine that only reports why no engine can be built: `prepare` and `transcribe` fail with
// "Transcription failed: " and the message.
class UnavailableTranscriptionEngine final : public TranscriptionEngine {
public:
    explicit UnavailableTranscriptionEngine(QString message) : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    Task<> prepare() override;
    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> prompt) override;

private:
    QString m_message;
};

// Turns the current settings into a speech engine and a cleanup service. The application keeps
// one instance; it also holds the process-wide cloud credentials and session token, written by the
// code that signs in to the cloud account or refreshes it. Main thread only.
class ProviderFactory {
public:
    // Receives an engine's load state; may be called from any thread, and synchronously while the
    // engine is being built.
    using LoadStateCallback = std::function<void(const SpeechModelLoadState&)>;
    using OnDeviceEngineMaker =
        std::function<std::shared_ptr<TranscriptionEngine>(const KestruneSettings&, LoadStateCallback)>;

    // What the engines need from outside the core.
    struct Environment {
        // Used by the m4a upload and the cloud engine; without it uploads fall back to WAV and
        // cloud transcription fails to encode.
        std::shared_ptr<const AACEncoder> aacEncoder;
        // The on-device engines the factory does not build itself; without it those models are
        // reported unavailable.
        OnDeviceEngineMaker makeOnDeviceEngine;
        // Where the on-device engines get their model files: the program's one store, so that
        // every engine and the settings share the downloads in flight.
        std::optional<ModelStore> modelStore;
        // Puts the on-device Whisper recognizer, with its files from that store, behind the
        // engine's interface; with it and the store the factory builds the Whisper engine for the
        // Whisper models, each engine with a recognizer of its own.
        std::function<std::shared_ptr<WhisperRecognizerPackage>(const ModelStore&)> whisperRecognizers;
        // The same for the Parakeet engine and the Parakeet model.
        std::function<std::shared_ptr<ParakeetRecognizer>(const ModelStore&)> parakeetRecognizers;
        QString cloudBaseURL = KestruneCloudClient::defaultBaseURL();
        // Sent as the referer of the OpenAI-compatible cleanup requests.
        QString productWebsite = defaultProductWebsite();
        // The clock of the services' request deadlines; the system clock when null.
        Clock* clock = nullptr;
    };

    static constexpr double networkEngineTimeoutSeconds = 30;
    static constexpr double cleanupTimeoutSeconds = 8;
    static constexpr double geminiTimeoutSeconds = 3;
    // The product's web site address (configuration).
    static QString defaultProductWebsite();
    static inline const QString cloudSignInMessage = QStringLiteral("Sign in to Kestrune Cloud in Settings › Speech");
    static inline const QString onDeviceUnavailableMessage =
        QStringLiteral("On-device speech recognition is not available in this build");

    explicit ProviderFactory(Environment environment);

    std::optional<CloudCredentials> cloudCredentials;
    std::optional<QString> cloudSessionToken;

    // A fresh engine for the settings' transcription source. `onState` hears `ready` at once for
    // the network engines, or `failed` with the reason when none can be built.
    std::shared_ptr<TranscriptionEngine> makeEngine(const KestruneSettings& settings, LoadStateCallback onState) const;
    // A fresh cleanup service; NoCleanup when cleanup is off or has no key.
    std::shared_ptr<TextCleaning> makeCleaner(const KestruneSettings& settings) const;

private:
    std::shared_ptr<TranscriptionEngine> unavailable(const QString& message, const LoadStateCallback& onState) const;

    Environment m_environment;
};

} // namespace kestrune
