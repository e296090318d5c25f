#include "core/voice/VoiceFilterEngine.h"

#include "core/Error.h"
#include "core/async/Cancellation.h"
#include "core/contracts/SampleRate.h"
#include "core/voice/VoiceFilterError.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace kestrune {

namespace {

// seconds × 16 000 truncated toward zero, as a sample index clamped to [0, count]. A time that is
// not a number gives `fallback`.
std::int64_t sampleIndex(float seconds, std::int64_t count, std::int64_t fallback)
{
    const float position = seconds * static_cast<float>(whisperSampleRate);
    if (std::isnan(position))
        return fallback;
    if (position <= 0.0f)
        return 0;
    if (position >= static_cast<float>(count))
        return count;
    return static_cast<std::int64_t>(position);
}

} // namespace

// The engine's fields. Operations and progress reports run on the engine's worker, one at a time;
// the load state, the model's identity and the enrolled model are also read from other threads.
struct VoiceFilterEngine::Core : std::enable_shared_from_this<Core> {
    Core(std::shared_ptr<SpeakerDiarizerPackage> package, LoadStateCallback onStateChange, ExecutorRef executor)
        : package(std::move(package))
        , onStateChange(std::move(onStateChange))
        , executor(std::move(executor))
    {
    }

    const std::shared_ptr<SpeakerDiarizerPackage> package;
    const LoadStateCallback onStateChange;
    const ExecutorRef executor;

    std::shared_ptr<SpeakerDiarizer> diarizer;
    // Counts loads; progress reports carry the number of theirs and count only while it runs.
    std::uint64_t loads = 0;
    bool isLoading = false;

    mutable std::mutex lock;
    SpeechModelLoadState state = SpeechModelLoadState::idle();
    std::optional<QString> identity;

    void setState(const SpeechModelLoadState& next)
    {
        {
            const std::lock_guard guard(lock);
            state = next;
        }
        if (onStateChange)
            onStateChange(next);
    }

    SpeakerDiarizerPackage::ProgressHandler progressHandler(std::uint64_t load)
    {
        return [weak = weak_from_this(), load](DiarizerDownloadProgress progress) {
            const std::shared_ptr<Core> core = weak.lock();
            if (!core)
                return;
            core->executor.post([weak, load, progress] {
                if (const std::shared_ptr<Core> core = weak.lock())
                    core->reportDownloadProgress(progress, load);
            });
        };
    }

    // A report that arrives once its load has ended is dropped: it would otherwise take a ready
    // filter back to "downloading", and the dictation would skip it until the next load.
    void reportDownloadProgress(DiarizerDownloadProgress progress, std::uint64_t load)
    {
        if (!isLoading || load != loads)
            return;
        const SpeechModelLoadState next =
            progress.phase == DiarizerDownloadProgress::Phase::compiling
                ? SpeechModelLoadState::loading()
                : SpeechModelLoadState::downloading(SpeechModelLoadState::clampedProgress(progress.fractionCompleted));
        if (next != currentState())
            setState(next);
    }

    SpeechModelLoadState currentState() const
    {
        const std::lock_guard guard(lock);
        return state;
    }

    Task<> prepare()
    {
        if (diarizer)
            co_return;
        const std::uint64_t load = ++loads;
        isLoading = true;
        setState(SpeechModelLoadState::downloading(0));
        std::shared_ptr<SpeakerDiarizerPackage::Models> models;
        try {
            const SpeakerDiarizerPackage::ProgressHandler progress = progressHandler(load);
            models = co_await package->downloadModels(progress);
        } catch (const std::exception& error) {
            if (load == loads) {
                isLoading = false;
                setState(SpeechModelLoadState::failed(describeError(error)));
            }
            throw;
        }
        // A shutdown while the models were fetched ends this load.
        if (load != loads)
            throw CancellationError();
        isLoading = false;
        setState(SpeechModelLoadState::loading());
        diarizer = package->makeDiarizer(models);
        {
            const std::lock_guard guard(lock);
            identity = models->identity();
        }
        setState(SpeechModelLoadState::ready());
    }

    std::vector<float> enroll(const std::vector<float>& samples)
    {
        if (!diarizer)
            throw VoiceFilterError::notReady();
        return diarizer->extractEmbedding(samples);
    }

    std::vector<float> filtered(const std::vector<float>& samples, const std::vector<float>& embedding, float threshold,
                                const std::optional<QString>& enrolledModel)
    {
        if (!diarizer)
            throw VoiceFilterError::notReady();
        {
            const std::lock_guard guard(lock);
            if (!enrolledModel || enrolledModel != identity)
                throw VoiceFilterError::enrolledWithAnotherModel();
        }
        std::vector<DiarizedSegment> kept;
        for (DiarizedSegment& segment :
             diarizer->performCompleteDiarization(samples, static_cast<int>(whisperSampleRate), 0.0)) {
            if (diarizer->cosineDistance(segment.embedding, embedding) < threshold)
                kept.push_back(std::move(segment));
        }
        return speechOfSegments(samples, std::move(kept));
    }

    void shutdown()
    {
        if (diarizer)
            diarizer->cleanup();
        diarizer.reset();
        ++loads;
        isLoading = false;
        {
            const std::lock_guard guard(lock);
            identity.reset();
        }
        setState(SpeechModelLoadState::idle());
    }
};

std::vector<float> speechOfSegments(const std::vector<float>& samples, std::vector<DiarizedSegment> segments)
{
    std::stable_sort(segments.begin(), segments.end(),
                     [](const DiarizedSegment& a, const DiarizedSegment& b) { return a.startTime < b.startTime; });
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<float> output;
    // Overlapping segments are appended as they are: audio they share occurs twice.
    for (const DiarizedSegment& segment : segments) {
        const std::int64_t start = sampleIndex(segment.startTime, count, count);
        const std::int64_t end = sampleIndex(segment.endTime, count, 0);
        if (start < end)
            output.insert(output.end(), samples.begin() + start, samples.begin() + end);
    }
    return output.empty() ? samples : output;
}

VoiceFilterEngine::VoiceFilterEngine(std::shared_ptr<SpeakerDiarizerPackage> package, LoadStateCallback onStateChange)
    : m_core(std::make_shared<Core>(std::move(package), std::move(onStateChange), ExecutorRef(&m_executor.executor())))
{
}

VoiceFilterEngine::~VoiceFilterEngine() = default;

SpeechModelLoadState VoiceFilterEngine::loadState() const
{
    return m_core->currentState();
}

std::optional<QString> VoiceFilterEngine::modelIdentity() const
{
    const std::lock_guard guard(m_core->lock);
    return m_core->identity;
}

void VoiceFilterEngine::setEnrolledModelSource(EnrolledModelSource source)
{
    m_enrolledModel = std::move(source);
}

Task<> VoiceFilterEngine::prepare()
{
    return m_executor.run([core = m_core]() -> Task<> { co_await core->prepare(); });
}

Task<std::vector<float>> VoiceFilterEngine::enroll(std::vector<float> samples)
{
    return m_executor.run([core = m_core, samples = std::move(samples)] { return core->enroll(samples); });
}

Task<std::vector<float>> VoiceFilterEngine::filtered(std::vector<float> samples, std::vector<float> embedding,
                                                     float threshold)
{
    std::optional<QString> enrolledModel = m_enrolledModel ? m_enrolledModel() : std::nullopt;
    return m_executor.run([core = m_core, samples = std::move(samples), embedding = std::move(embedding), threshold,
                           enrolledModel = std::move(enrolledModel)] {
        return core->filtered(samples, embedding, threshold, enrolledModel);
    });
}

Task<> VoiceFilterEngine::shutdown()
{
    return m_executor.run([core = m_core] { core->shutdown(); });
}

} // namespace kestrune
