#pragma once

#include "core/models/ModelStore.h"
#include "core/voice/SpeakerDiarizerPackage.h"
#include "runtime/speaker/SpeakerSegments.h"

#include <QString>

#include <functional>
#include <span>
#include <vector>

namespace kestrune::platform {

// The voice filter's speaker diarizer on our own speech runtime: the speaker-embedding network
// read from its ONNX file, and the speech regions of each recording. "Downloading" finds (or
// fetches) the model file, then loads it while reporting the compiling phase; the models' identity
// is the SHA-256 of the file, so an embedding is only ever compared with embeddings of the same
// weights.
class RuntimeSpeakerDiarizerPackage final : public SpeakerDiarizerPackage {
public:
    // Finds the model file and returns its path, fetching it first when needed (reporting the
    // download through the handler); throws an Error when it cannot.
    using ModelLocator = std::function<Task<QString>(ProgressHandler progress)>;
    // The stretches of speech in a 16 kHz mono recording.
    using SpeechFinder = std::function<std::vector<runtime::speaker::SpeechRegion>(std::span<const float> samples)>;

    RuntimeSpeakerDiarizerPackage(ModelLocator locate, SpeechFinder findSpeech);

    // A model file at a known path; it must exist.
    static ModelLocator fixedFile(QString path);
    // The speaker model of the model store, downloaded when it is missing.
    static ModelLocator fromStore(ModelStore store);
    // Every sample is speech.
    static SpeechFinder wholeRecording();

    Task<std::shared_ptr<Models>> downloadModels(ProgressHandler onProgress) override;
    std::shared_ptr<SpeakerDiarizer> makeDiarizer(std::shared_ptr<Models> models) override;

private:
    ModelLocator m_locate;
    SpeechFinder m_findSpeech;
};

} // namespace kestrune::platform
