#pragma once

#include "core/async/SerialExecutor.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/contracts/TranscriptionEngine.h"
#include "core/speech/ParakeetRecognizer.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

// The on-device Parakeet TDT engine: fetches and loads the model through the recognizer, maps its
// combined download-and-load progress onto the load state, and transcribes with a language hint.
// A shutdown that arrives while transcriptions run releases the recognizer only when the last of
// them has finished. A serialised object with its own worker; the recognizer's calls suspend it,
// so a shutdown or another transcription may run meanwhile. The vocabulary prompt is ignored.
class ParakeetEngine final : public TranscriptionEngine {
public:
    using StateCallback = std::function<void(const SpeechModelLoadState&)>;

    struct ProgressPresentation {
        // Set once the recognizer reports that it is compiling (loading) the model.
        bool hasBegunLoading = false;
    };

    // `language`: the user's first declared language code, if any. `onStateChange` hears every
    // change of the load state, on the engine's worker.
    ParakeetEngine(std::optional<QString> language, StateCallback onStateChange,
                   std::shared_ptr<ParakeetRecognizer> recognizer);
    ~ParakeetEngine() override;

    const std::optional<QString>& language() const;
    SpeechModelLoadState loadState() const;
    bool isReady() const { return loadState().isReady(); }

    Task<> prepare() override;
    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> prompt) override;
    // Final: a shut-down engine refuses to prepare or transcribe again.
    Task<> shutdown() override;

    // The codes of the languages the recognizer takes a hint for.
    static const QStringList& hintLanguages();
    // The hint for a declared language: lower-cased, its first non-empty piece between "-" and
    // "_", when that is one of hintLanguages(); none otherwise.
    static std::optional<QString> languageHint(const std::optional<QString>& code);

private:
    struct Core;
    // Declared first: the engine's fields refer to it, and may outlive the engine while an
    // operation still runs.
    SerialExecutor m_executor{"parakeet"};
    std::shared_ptr<Core> m_core;
};

} // namespace kestrune
