#pragma once

#include "core/async/Clock.h"
#include "core/contracts/AudioRecording.h"
#include "platform/audio/AudioSampleSink.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kestrune::platform {

class PulseConnection;

// Records the sound server's default source (PulseAudio, or PipeWire's PulseAudio server) as
// 16 kHz mono float into one preallocated 600-second sink. The server delivers mono float at the
// source's own rate on its event thread, where libsoxr converts it and the sink takes it without
// locks or allocation. A change of the default source, or a source coming or going, never
// disturbs a running recording: the next start() then connects afresh.
//
// Used on the main thread.
class AudioRecorder final : public QObject, public AudioRecording {
    Q_OBJECT

public:
    static constexpr double capacitySeconds = 600;

    explicit AudioRecorder(Clock& clock = systemClock(), QObject* parent = nullptr);
    ~AudioRecorder() override;

    bool isRecording() const override { return m_isRecording; }
    float normalizedLevel() const override { return m_sink.normalizedLevel(); }
    double elapsed() const override;
    // Throws AudioRecorderError.
    void start() override;
    std::vector<float> stop() override;
    void cancel() override;
    std::vector<float> peek() const override { return m_sink.drain(); }

    const AudioSampleSink& sink() const { return m_sink; }

signals:
    // The sound server's sources changed (after the recorder reacted to it).
    void configurationChanged();

private:
    struct TapProcessor;

    void onConfigurationChanged();
    void rebuildEngine();
    void removeTap();

    Clock& m_clock;
    AudioSampleSink m_sink;
    std::unique_ptr<PulseConnection> m_engine;
    std::unique_ptr<TapProcessor> m_processor;
    std::optional<Seconds> m_startedAt;
    QString m_deviceName;
    bool m_isRecording = false;
    bool m_needsEngineRebuild = false;
};

} // namespace kestrune::platform
