#pragma once

#include "core/async/Task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// What the on-device Parakeet engine needs from the recognizer behind it (the platform adapts the
// speech runtime to this). Every operation may fail with an exception whose description is shown.
class ParakeetRecognizer {
public:
    // The phase a progress report belongs to.
    enum class Phase { downloadingFiles, listing, compilingModel };
    // Receives progress reports of fetching and loading; called from any thread.
    using ProgressHandler = std::function<void(double fractionCompleted, Phase phase)>;

    // The loaded model set, handed to a manager.
    class Models {
    public:
        virtual ~Models() = default;
    };

    // A recognizer ready to transcribe.
    class Manager {
    public:
        virtual ~Manager() = default;
        // Transcribes mono 16 kHz samples with a fresh decoder state and the language hint (one of
        // ParakeetEngine::hintLanguages(), or none); returns the raw text.
        virtual Task<QString> transcribe(std::vector<float> samples, std::optional<QString> languageHint) = 0;
        // Releases the models.
        virtual Task<> cleanUp() = 0;
    };

    virtual ~ParakeetRecognizer() = default;

    // Fetches the model files when they are not present yet; returns where they are.
    virtual Task<QString> downloadModels(ProgressHandler progress) = 0;
    virtual Task<std::shared_ptr<Models>> loadModels(QString location, ProgressHandler progress) = 0;
    // A manager over the loaded models.
    virtual Task<std::shared_ptr<Manager>> makeManager(std::shared_ptr<Models> models) = 0;
};

} // namespace kestrune
