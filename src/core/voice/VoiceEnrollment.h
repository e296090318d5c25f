#pragma once

#include "core/async/Clock.h"
#include "core/async/Task.h"
#include "core/contracts/AudioRecording.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/voice/VoiceFilterEngine.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// Records a voice sample and turns it into a speaker embedding, with a voice filter of its own
// (separate from the dictation's). Observable; used on the main thread only. Storing the
// embedding is the caller's job.
class VoiceEnrollment : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(kestrune::SpeechModelLoadState loadState READ loadState NOTIFY loadStateChanged)

public:
    // Shorter samples give no embedding.
    static constexpr double minimumSampleDuration = 2.0;

    // `clock` times the polling of the filter's load state.
    VoiceEnrollment(std::shared_ptr<AudioRecording> recorder, std::shared_ptr<SpeakerDiarizerPackage> package,
                    std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~VoiceEnrollment() override;

    bool isRecording() const { return m_isRecording; }
    // A copy of the filter's state, refreshed every 150 ms while it loads.
    const SpeechModelLoadState& loadState() const { return m_loadState; }
    // Its own filter, which makes the embeddings (the enrollment never waits on its state).
    const VoiceFilterEngine& filterEngine() const { return *m_filterEngine; }

    // Loads the filter, mirroring its state into loadState.
    Task<> prepare();
    // Starts recording; the recorder's errors propagate.
    void start();
    // Stops recording and returns the sample's embedding; none when the sample is shorter than
    // minimumSampleDuration.
    Task<std::optional<std::vector<float>>> stopAndExtractEmbedding();
    // Stops everything and discards the recording.
    void cancel();

signals:
    void isRecordingChanged();
    void loadStateChanged();

private:
    using Self = QPointer<VoiceEnrollment>;

    static Task<> poll(Self self, std::shared_ptr<VoiceFilterEngine> engine, std::shared_ptr<Clock> clock);
    void startPolling();
    void setIsRecording(bool value);
    void setLoadState(const SpeechModelLoadState& state);

    std::shared_ptr<AudioRecording> m_recorder;
    std::shared_ptr<VoiceFilterEngine> m_filterEngine;
    std::shared_ptr<Clock> m_clock;
    bool m_isRecording = false;
    SpeechModelLoadState m_loadState = SpeechModelLoadState::idle();
    Task<> m_pollTask;
};

} // namespace kestrune
