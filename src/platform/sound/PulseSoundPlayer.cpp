#include "platform/sound/PulseSoundPlayer.h"

#include "platform/audio/PulseConnection.h"
#include "platform/sound/FeedbackCues.h"

#include <pulse/context.h>
#include <pulse/scache.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

namespace kestrune::platform {

using namespace std::chrono_literals;

namespace {

// A sound server that does not answer must not hold up a dictation.
constexpr std::chrono::milliseconds connectTimeout{500};
constexpr Seconds retryAfter = 30s;

void signalMainloop(pa_stream*, void* mainloop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

} // namespace

PulseSoundPlayer::PulseSoundPlayer(Clock& clock) : m_clock(clock) { }

PulseSoundPlayer::~PulseSoundPlayer() = default;

bool PulseSoundPlayer::connect()
{
    if (m_connection && m_connection->isConnected())
        return true;
    m_connection.reset();
    m_uploaded.clear();
    if (m_lastFailure && m_clock.now() - *m_lastFailure < retryAfter)
        return false;
    try {
        m_connection = std::make_unique<PulseConnection>(QStringLiteral("Kestrune"), connectTimeout);
        m_lastFailure.reset();
        return true;
    } catch (const PulseError&) {
        m_lastFailure = m_clock.now();
        return false;
    }
}

bool PulseSoundPlayer::upload(const FeedbackCue& cue)
{
    if (m_uploaded.contains(cue.sampleName))
        return true;
    const PulseConnection::Lock lock(*m_connection);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, feedbackCueRate, 1};
    pa_stream* stream = pa_stream_new(m_connection->context(), cue.sampleName.toUtf8().constData(), &spec, nullptr);
    if (!stream)
        return false;
    const std::size_t bytes = cue.samples.size() * sizeof(float);
    pa_stream_set_state_callback(stream, signalMainloop, m_connection->mainloop());
    bool uploaded = pa_stream_connect_upload(stream, bytes) >= 0
        && m_connection->waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; },
                                   connectTimeout)
        && pa_stream_get_state(stream) == PA_STREAM_READY
        && pa_stream_write(stream, cue.samples.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) >= 0
        && pa_stream_finish_upload(stream) >= 0;
    if (uploaded) {
        uploaded = m_connection->waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_READY; },
                                           connectTimeout)
            && pa_stream_get_state(stream) == PA_STREAM_TERMINATED;
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    if (uploaded)
        m_uploaded.insert(cue.sampleName);
    return uploaded;
}

void PulseSoundPlayer::play(const QString& name)
{
    const std::optional<FeedbackCue> cue = feedbackCue(name);
    if (!cue || !connect() || !upload(*cue))
        return;
    const PulseConnection::Lock lock(*m_connection);
    const QByteArray sample = cue->sampleName.toUtf8();
    if (pa_operation* operation = pa_context_play_sample(m_connection->context(), sample.constData(), nullptr,
                                                         PA_VOLUME_NORM, nullptr, nullptr))
        pa_operation_unref(operation);
}

} // namespace kestrune::platform
