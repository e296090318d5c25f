#include "platform/audio/AudioRecorder.h"

#include "core/contracts/SampleRate.h"
#include "core/log/Log.h"
#include "platform/audio/AudioRecorderError.h"
#include "platform/audio/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <soxr.h>

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kestrune::platform {

namespace {

// The server hands over blocks of about this length, so the level follows speech closely.
constexpr double fragmentSeconds = 0.02;
// Input frames converted per step; the output buffer is sized for it.
constexpr std::size_t tapFrames = 4096;

} // namespace

// The conversion of one recording, run on the server connection's thread.
struct AudioRecorder::TapProcessor {
    TapProcessor(soxr_t converter, std::size_t outputFrames, AudioSampleSink& sink)
        : converter(converter), outputBuffer(outputFrames), sink(sink)
    {
    }
    ~TapProcessor() { soxr_delete(converter); }

    static void read(pa_stream* stream, std::size_t, void* userdata)
    {
        auto* self = static_cast<TapProcessor*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // No data with a length is a hole in the stream: nothing was recorded there.
            if (data)
                self->convert(static_cast<const float*>(data), bytes / sizeof(float));
            pa_stream_drop(stream);
        }
    }

    static void stateChanged(pa_stream*, void* userdata)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
    }

    void convert(const float* input, std::size_t frames) noexcept
    {
        while (frames > 0) {
            std::size_t consumed = 0;
            std::size_t produced = 0;
            if (soxr_process(converter, input, std::min(frames, tapFrames), &consumed,
                             outputBuffer.data(), outputBuffer.size(), &produced))
                return; // this block's audio is lost, the next one goes on
            sink.append(outputBuffer.data(), std::int64_t(produced));
            if (consumed == 0 && produced == 0)
                return;
            input += consumed;
            frames -= consumed;
        }
    }

    // After the stream is gone: what the converter still holds.
    void flush() noexcept
    {
        for (;;) {
            std::size_t produced = 0;
            if (soxr_process(converter, nullptr, 0, nullptr, outputBuffer.data(), outputBuffer.size(),
                             &produced) || produced == 0)
                return;
            sink.append(outputBuffer.data(), std::int64_t(produced));
        }
    }

    soxr_t converter;
    std::vector<float> outputBuffer;
    AudioSampleSink& sink;
    pa_stream* stream = nullptr;
};

AudioRecorder::AudioRecorder(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_sink(capacitySeconds, whisperSampleRate)
{
}

AudioRecorder::~AudioRecorder()
{
    removeTap();
}

double AudioRecorder::elapsed() const
{
    return m_startedAt ? (m_clock.now() - *m_startedAt).count() : 0.0;
}

void AudioRecorder::start()
{
    if (m_isRecording)
        return;
    // A server that went away since the last recording is reconnected to.
    if (m_needsEngineRebuild || (m_engine && !m_engine->isConnected()))
        rebuildEngine();
    if (!m_engine) {
        try {
            m_engine = std::make_unique<PulseConnection>(QStringLiteral("Kestrune"));
        } catch (const PulseError& error) {
            if (error.code() == PA_ERR_ACCESS)
                throw AudioRecorderError::microphoneDenied();
            throw AudioRecorderError::engineFailed(error.description());
        }
        m_engine->setOnSourcesChanged([self = QPointer(this)] {
            QMetaObject::invokeMethod(self, [self] {
                if (self)
                    self->onConfigurationChanged();
            }, Qt::QueuedConnection);
        });
    }
    m_sink.reset();

    const std::optional<PulseConnection::Source> source = m_engine->defaultSource();
    if (!source || source->isMonitor || source->rate == 0 || source->channels == 0)
        throw AudioRecorderError::noInputDevice();

    const double rate = source->rate;
    soxr_error_t failure = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t converter = soxr_create(rate, whisperSampleRate, 1, &failure, &io, &quality, nullptr);
    if (failure || !converter)
        throw AudioRecorderError::converterUnavailable(rate);
    const std::size_t outputFrames =
        std::size_t(double(tapFrames) * std::max(whisperSampleRate / rate, 1.0)) + 1024;
    auto processor = std::make_unique<TapProcessor>(converter, outputFrames, m_sink);

    {
        const PulseConnection::Lock lock(*m_engine);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source->rate, 1};
        processor->stream = pa_stream_new(m_engine->context(), "Dictation", &spec, nullptr);
        if (!processor->stream)
            throw AudioRecorderError::engineFailed(m_engine->lastError());
        pa_stream_set_state_callback(processor->stream, TapProcessor::stateChanged, m_engine->mainloop());
        pa_stream_set_read_callback(processor->stream, TapProcessor::read, processor.get());
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(rate * fragmentSeconds) * sizeof(float);
        const bool ready =
            pa_stream_connect_record(processor->stream, source->name.c_str(), &attributes,
                                     PA_STREAM_ADJUST_LATENCY) >= 0
            && m_engine->waitUntil([stream = processor->stream] {
                   return pa_stream_get_state(stream) != PA_STREAM_CREATING
                       && pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED;
               })
            && pa_stream_get_state(processor->stream) == PA_STREAM_READY;
        if (!ready) {
            const QString reason = m_engine->lastErrorCode() ? m_engine->lastError()
                                                             : QString::fromUtf8(pa_strerror(PA_ERR_TIMEOUT));
            pa_stream_set_read_callback(processor->stream, nullptr, nullptr);
            pa_stream_set_state_callback(processor->stream, nullptr, nullptr);
            pa_stream_disconnect(processor->stream);
            pa_stream_unref(processor->stream);
            throw AudioRecorderError::engineFailed(reason);
        }
    }
    m_processor = std::move(processor);
    m_deviceName = source->description;
    m_startedAt = m_clock.now();
    m_isRecording = true;
}

void AudioRecorder::removeTap()
{
    if (!m_processor)
        return;
    if (m_engine && m_processor->stream) {
        const PulseConnection::Lock lock(*m_engine);
        pa_stream_set_read_callback(m_processor->stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_processor->stream, nullptr, nullptr);
        pa_stream_disconnect(m_processor->stream);
        pa_stream_unref(m_processor->stream);
    }
    // The stream is gone, so this thread is now the sink's only writer.
    m_processor->flush();
    m_processor.reset();
}

std::vector<float> AudioRecorder::stop()
{
    if (!m_isRecording)
        return {};
    removeTap();
    m_isRecording = false;
    m_startedAt.reset();

    std::vector<float> samples = m_sink.drain();
    m_sink.release();
    float peak = 0;
    for (const float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    log::info(log::Category::audio,
              "captured %{public}ld samples (%{public}.*fs), peak=%{public}.*f, device=%{public}s",
              samples.size(), 2, double(samples.size()) / whisperSampleRate, 4, double(peak),
              m_deviceName.isEmpty() ? QStringLiteral("unknown") : m_deviceName);
    if (peak < 0.001f)
        log::error(log::Category::audio,
                   "microphone captured silence — input device may have changed since launch");
    return samples;
}

void AudioRecorder::cancel()
{
    std::ignore = stop();
    m_sink.release();
}

void AudioRecorder::onConfigurationChanged()
{
    log::info(log::Category::audio, "audio configuration changed — rebuilding engine");
    if (m_isRecording)
        m_needsEngineRebuild = true;
    else
        rebuildEngine();
    emit configurationChanged();
}

void AudioRecorder::rebuildEngine()
{
    removeTap();
    m_engine.reset();
    m_needsEngineRebuild = false;
}

} // namespace kestrune::platform
