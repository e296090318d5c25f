#pragma once

#include "core/async/Task.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// What the voice filter needs of the speaker diarizer it rests on: its models and a diarizer that
// embeds and segments 16 kHz mono recordings. The platform's speech runtime implements it.
namespace kestrune {

struct DiarizerDownloadProgress {
    enum class Phase { downloading, listing, compiling };

    DiarizerDownloadProgress(double fractionCompleted, Phase phase) : fractionCompleted(fractionCompleted), phase(phase) {}

    double fractionCompleted;
    Phase phase;
};

// One speaker's stretch of a recording, in seconds, with that speaker's embedding.
struct DiarizedSegment {
    DiarizedSegment(std::vector<float> embedding, float startTime, float endTime)
        : embedding(std::move(embedding)), startTime(startTime), endTime(endTime)
    {
    }

    std::vector<float> embedding;
    float startTime;
    float endTime;
};

// A diarizer with its models loaded. Its operations are called one at a time, on the voice
// filter's worker; they may take a while (the speaker network runs on every call).
class SpeakerDiarizer {
public:
    virtual ~SpeakerDiarizer() = default;

    // The speaker embedding of a recording. Throws an Error whose description can be shown.
    virtual std::vector<float> extractEmbedding(const std::vector<float>& samples) = 0;
    // Who spoke when in a recording at `sampleRate`, whose first sample is at `atTime` seconds.
    // Throws an Error whose description can be shown.
    virtual std::vector<DiarizedSegment> performCompleteDiarization(const std::vector<float>& samples,
                                                                    int sampleRate, double atTime) = 0;
    // 1 minus the cosine similarity of two embeddings.
    virtual float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) const = 0;
    // Releases the models.
    virtual void cleanup() = 0;
};

class SpeakerDiarizerPackage {
public:
    // The loaded models, opaque to the voice filter but for the name of what made them: two
    // embeddings compare only when the same model made both.
    class Models {
    public:
        virtual ~Models() = default;
        virtual QString identity() const = 0;
    };

    // Reports may arrive on any thread, also after the download has finished.
    using ProgressHandler = std::function<void(DiarizerDownloadProgress)>;

    virtual ~SpeakerDiarizerPackage() = default;

    // Fetches the models when they are missing and loads them. Throws an Error whose description
    // can be shown.
    virtual Task<std::shared_ptr<Models>> downloadModels(ProgressHandler onProgress) = 0;
    // A diarizer on the models; does not fail.
    virtual std::shared_ptr<SpeakerDiarizer> makeDiarizer(std::shared_ptr<Models> models) = 0;
};

} // namespace kestrune
