#pragma once

#include "core/async/SerialExecutor.h"
#include "core/models/ModelStore.h"
#include "core/speech/ParakeetRecognizer.h"

#include <QString>

#include <functional>
#include <memory>

namespace kestrune::platform {

// The Parakeet engine's recognizer on our own speech runtime: "downloading" finds (or fetches)
// the model file, loading maps it, checks it and runs a short silent recording through it so that
// the first dictation does not pay for warming up (reported as the compiling phase), and each
// transcription runs the model on a worker of its own. The model takes no language hint: it
// recognises whatever language it hears, so the hint is accepted and not used.
class RuntimeParakeetRecognizer final : public ParakeetRecognizer {
public:
    // Finds the model file and returns its path, fetching it first when needed (reporting the
    // download through the handler); throws when it cannot.
    using ModelLocator = std::function<Task<QString>(ProgressHandler progress)>;

    explicit RuntimeParakeetRecognizer(ModelLocator locate);

    // A model file at a known path, which must exist.
    static ModelLocator fixedFile(QString path);
    // The Parakeet model in the model store, downloaded when it is not there yet. The download's
    // fraction is reported halved, as the first half of fetching and loading together.
    static ModelLocator fromStore(ModelStore store);
    // A recognizer on the store's model, as the engine factory wants it.
    static std::shared_ptr<ParakeetRecognizer> onStore(const ModelStore& store);

    Task<QString> downloadModels(ProgressHandler progress) override;
    Task<std::shared_ptr<Models>> loadModels(QString location, ProgressHandler progress) override;
    Task<std::shared_ptr<Manager>> makeManager(std::shared_ptr<Models> models) override;

private:
    ModelLocator m_locate;
    // Loads and transcriptions run here, off the engine's worker, one at a time.
    std::shared_ptr<SerialExecutor> m_compute = std::make_shared<SerialExecutor>("parakeet-run");
};

} // namespace kestrune::platform
