#pragma once

#include "core/async/SerialExecutor.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/dictation/DictationProviders.h"
#include "core/voice/SpeakerDiarizerPackage.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// The optional voice filter: keeps the enrolled speaker's parts of a recording. A serialised object
// with its own worker: loading the diarizer, embedding and filtering run there one at a time, and
// the load state is reported after every change to `onStateChange` (on the worker).
class VoiceFilterEngine final : public VoiceFilter {
public:
    explicit VoiceFilterEngine(std::shared_ptr<SpeakerDiarizerPackage> package, LoadStateCallback onStateChange = {});
    ~VoiceFilterEngine() override;

    // Safe from any thread.
    SpeechModelLoadState loadState() const;
    bool isReady() const { return loadState().isReady(); }
    // What made the loaded models (see SpeakerDiarizerPackage::Models); absent until loaded.
    std::optional<QString> modelIdentity() const;

    // Tells which model made the embeddings `filtered` is given: `source` is asked at every call of
    // `filtered`, on the calling thread (so it may read main-thread settings when the dictation
    // calls from there). An embedding from another model than the loaded one is refused
    // (VoiceFilterError::enrolledWithAnotherModel), and so is one whose model is unknown (no source,
    // or none returned). Set it before the first call.
    using EnrolledModelSource = std::function<std::optional<QString>()>;
    void setEnrolledModelSource(EnrolledModelSource source);

    // Downloads and loads the diarizer; does nothing when it is loaded.
    Task<> prepare() override;
    // The speaker embedding of a 16 kHz mono sample. Throws VoiceFilterError::notReady before
    // `prepare` has completed.
    Task<std::vector<float>> enroll(std::vector<float> samples);
    // The samples reduced to the segments whose speaker is closer than `threshold` (cosine
    // distance) to `embedding`, in time order; the samples unchanged when nothing matches.
    Task<std::vector<float>> filtered(std::vector<float> samples, std::vector<float> embedding,
                                      float threshold) override;
    // Releases the diarizer; the engine can be prepared again afterwards.
    Task<> shutdown() override;

private:
    struct Core;
    // Declared first: operations hold the core and may outlive the engine.
    SerialExecutor m_executor{"voice filter"};
    std::shared_ptr<Core> m_core;
    EnrolledModelSource m_enrolledModel;
};

// The samples of the segments, in order of their start times (overlaps appended as they are), each
// range clipped to the recording; the samples unchanged when that leaves nothing.
std::vector<float> speechOfSegments(const std::vector<float>& samples, std::vector<DiarizedSegment> segments);

} // namespace kestrune
