#include "platform/speech/RuntimeSpeakerDiarizer.h"

#include "core/Error.h"
#include "core/models/ModelFile.h"
#include "runtime/speaker/CosineDistance.h"
#include "runtime/speaker/Diarizer.h"
#include "runtime/speaker/Fbank.h"
#include "runtime/speaker/SpeakerNetwork.h"
#include "runtime/vad/SileroVad.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace kestrune::platform {

namespace {

namespace speaker = runtime::speaker;

class SpeakerModelError final : public Error {
public:
    explicit SpeakerModelError(const QString& description) : Error(description) {}
};

struct LoadedModels final : SpeakerDiarizerPackage::Models {
    LoadedModels(std::shared_ptr<const speaker::SpeakerNetwork> network, QString identity,
                 std::shared_ptr<const runtime::vad::SileroVad> voiceActivity)
        : network(std::move(network)), identityValue(std::move(identity)), voiceActivity(std::move(voiceActivity))
    {
    }
    QString identity() const override { return identityValue; }

    std::vector<speaker::SpeechRegion> findSpeech(std::span<const float> samples) const
    {
        return runtime::vad::speechSegments(voiceActivity->speechProbabilities(samples),
                                            runtime::vad::SileroVad::frameSamples,
                                            static_cast<std::int64_t>(samples.size()));
    }

    std::shared_ptr<const speaker::SpeakerNetwork> network;
    QString identityValue;
    std::shared_ptr<const runtime::vad::SileroVad> voiceActivity;
};

class RuntimeDiarizer final : public SpeakerDiarizer {
public:
    explicit RuntimeDiarizer(std::shared_ptr<LoadedModels> models)
        : m_models(std::move(models)), m_diarizer(m_models->network)
    {
    }

    std::vector<float> extractEmbedding(const std::vector<float>& samples) override
    {
        const auto regions = loaded().findSpeech(samples);
        try {
            return m_diarizer->embedding(samples, regions);
        } catch (const speaker::NoSpeechError&) {
            throw SpeakerModelError(QStringLiteral("That was too quiet or too short — try again and speak clearly."));
        }
    }

    std::vector<DiarizedSegment> performCompleteDiarization(const std::vector<float>& samples, int sampleRate,
                                                            double atTime) override
    {
        const auto regions = loaded().findSpeech(samples);
        std::vector<DiarizedSegment> out;
        for (speaker::SpeakerSegment& segment : m_diarizer->diarize(samples, regions)) {
            out.emplace_back(std::move(segment.embedding),
                             static_cast<float>(atTime + static_cast<double>(segment.start) / sampleRate),
                             static_cast<float>(atTime + static_cast<double>(segment.end) / sampleRate));
        }
        return out;
    }

    float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) const override
    {
        return static_cast<float>(speaker::cosineDistance(a, b));
    }

    void cleanup() override
    {
        m_diarizer.reset();
        m_models.reset();
    }

private:
    const LoadedModels& loaded() const
    {
        if (!m_models)
            throw SpeakerModelError(QStringLiteral("Voice filter model is not loaded yet."));
        return *m_models;
    }

    std::shared_ptr<LoadedModels> m_models;
    std::optional<speaker::Diarizer> m_diarizer;
};

QString fileIdentity(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw SpeakerModelError(QStringLiteral("The voice filter model '%1' cannot be read.").arg(path));
    return QStringLiteral("sha256:") + QString::fromLatin1(hash.result().toHex());
}

} // namespace

RuntimeSpeakerDiarizerPackage::RuntimeSpeakerDiarizerPackage(ModelLocator locate)
    : m_locate(std::move(locate))
{
}

RuntimeSpeakerDiarizerPackage::ModelLocator RuntimeSpeakerDiarizerPackage::fixedFiles(QString speaker,
                                                                                     QString voiceActivity)
{
    return [speaker, voiceActivity](ProgressHandler) -> Task<ModelFiles> {
        if (!QFileInfo(speaker).isFile())
            throw SpeakerModelError(QStringLiteral("The voice filter model was not found at %1.").arg(speaker));
        if (!QFileInfo(voiceActivity).isFile())
            throw SpeakerModelError(QStringLiteral("The voice-activity model was not found at %1.").arg(voiceActivity));
        co_return ModelFiles{speaker, voiceActivity};
    };
}

RuntimeSpeakerDiarizerPackage::ModelLocator RuntimeSpeakerDiarizerPackage::fromStore(ModelStore store)
{
    return [store](ProgressHandler progress) -> Task<ModelFiles> {
        Task<QString> fetchingVoiceActivity = store.ensure(ModelFile::voiceActivity());
        const QString voiceActivity = co_await fetchingVoiceActivity;
        const ModelStore::Progress onProgress = [progress](double fraction) {
            progress(DiarizerDownloadProgress(fraction, DiarizerDownloadProgress::Phase::downloading));
        };
        Task<QString> fetchingSpeaker = store.ensure(ModelFile::speakerEmbedding(), onProgress);
        const QString speaker = co_await fetchingSpeaker;
        co_return ModelFiles{speaker, voiceActivity};
    };
}

Task<std::shared_ptr<SpeakerDiarizerPackage::Models>> RuntimeSpeakerDiarizerPackage::downloadModels(
    ProgressHandler onProgress)
{
    const ModelLocator locate = m_locate;
    const ModelFiles files = co_await locate(onProgress);
    onProgress(DiarizerDownloadProgress(0.0, DiarizerDownloadProgress::Phase::compiling));
    const QString identity = fileIdentity(files.speaker);
    const auto network = std::make_shared<const speaker::SpeakerNetwork>(
        speaker::SpeakerNetwork::load(files.speaker.toStdString()));
    const auto voiceActivity = std::make_shared<const runtime::vad::SileroVad>(
        runtime::vad::SileroVad::load(files.voiceActivity.toStdString()));
    // One short clip lays the weights out for the convolutions, so the first dictation does not.
    network->embedding(std::vector<float>(static_cast<std::size_t>(148 * speaker::fbankBins), 0.0f));
    co_return std::make_shared<LoadedModels>(network, identity, voiceActivity);
}

std::shared_ptr<SpeakerDiarizer> RuntimeSpeakerDiarizerPackage::makeDiarizer(std::shared_ptr<Models> models)
{
    return std::make_shared<RuntimeDiarizer>(std::static_pointer_cast<LoadedModels>(std::move(models)));
}

} // namespace kestrune::platform
