#pragma once

#include "core/models/ModelStore.h"
#include "core/voice/SpeakerDiarizerPackage.h"

#include <QString>

#include <functional>

namespace kestrune::platform {

// The voice filter's speaker diarizer on our own speech runtime: the Silero voice-activity model
// finds the speech of each recording, and the speaker-embedding network, read from its ONNX file,
// tells the voices apart. "Downloading" finds (or fetches) both files, then loads them while
// reporting the compiling phase; the models' identity is the SHA-256 of the speaker model file, so
// an embedding is only ever compared with embeddings of the same weights.
class RuntimeSpeakerDiarizerPackage final : public SpeakerDiarizerPackage {
public:
    struct ModelFiles {
        QString speaker;
        QString voiceActivity;
    };
    // Finds the model files, fetching them first when needed (reporting the speaker model's
    // download through the handler); throws an Error when it cannot.
    using ModelLocator = std::function<Task<ModelFiles>(ProgressHandler progress)>;

    explicit RuntimeSpeakerDiarizerPackage(ModelLocator locate);

    // Model files at known paths; they must exist.
    static ModelLocator fixedFiles(QString speaker, QString voiceActivity);
    // The store's files, fetched when missing: first the voice-activity model (under 1 MB, without
    // progress), then the speaker model, reporting its download.
    static ModelLocator fromStore(ModelStore store);

    Task<std::shared_ptr<Models>> downloadModels(ProgressHandler onProgress) override;
    std::shared_ptr<SpeakerDiarizer> makeDiarizer(std::shared_ptr<Models> models) override;

private:
    ModelLocator m_locate;
};

} // namespace kestrune::platform
