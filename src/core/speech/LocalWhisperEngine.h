#pragma once

#include "core/async/SerialExecutor.h"
#include "core/catalog/OnDeviceModel.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/contracts/TranscriptionEngine.h"
#include "core/speech/WhisperRecognizerPackage.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

// The on-device Whisper engine: downloads and loads one Whisper model of the catalog through the
// recognizer package, reports both as load states, and transcribes with fixed decoding options,
// the user's vocabulary as prompt, a forced re-decode when the detected language is not one the
// user declared, and a relaxed re-decode when an audible recording yields no text. A serialised
// object with its own worker; download and load suspend it, a shutdown cancels the download in
// flight, and a load that a shutdown or a newer load superseded never touches the state.
class LocalWhisperEngine final : public TranscriptionEngine {
public:
    using StateCallback = std::function<void(const SpeechModelLoadState&)>;

    // Recordings whose peak is at or below this are silent when they decode to nothing.
    static constexpr float audiblePeak = 0.02f;

    // `spokenLanguages`: the user's declared codes, in order (may be empty). `onStateChange` hears
    // every change of the load state, on the engine's worker; it may be empty.
    LocalWhisperEngine(OnDeviceModel model, QStringList spokenLanguages, StateCallback onStateChange,
                       std::shared_ptr<WhisperRecognizerPackage> package);
    ~LocalWhisperEngine() override;

    OnDeviceModel model() const;
    const QStringList& spokenLanguages() const;
    SpeechModelLoadState loadState() const;
    bool isReady() const { return loadState().isReady(); }

    Task<> prepare() override;
    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> prompt) override;
    Task<> shutdown() override;

private:
    struct Core;
    // Declared first: operations hold the core and may outlive the engine.
    SerialExecutor m_executor{"whisper"};
    std::shared_ptr<Core> m_core;
};

} // namespace kestrune
