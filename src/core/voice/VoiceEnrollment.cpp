#include "core/voice/VoiceEnrollment.h"

#include "core/async/Sleep.h"
#include "core/contracts/SampleRate.h"

#include <chrono>

namespace kestrune {

namespace {

using namespace std::chrono_literals;

constexpr Seconds pollInterval = 150ms;

} // namespace

VoiceEnrollment::VoiceEnrollment(std::shared_ptr<AudioRecording> recorder,
                                 std::shared_ptr<SpeakerDiarizerPackage> package, std::shared_ptr<Clock> clock,
                                 QObject* parent)
    : QObject(parent)
    , m_recorder(std::move(recorder))
    , m_filterEngine(std::make_shared<VoiceFilterEngine>(std::move(package)))
    , m_clock(std::move(clock))
{
}

VoiceEnrollment::~VoiceEnrollment()
{
    if (m_pollTask.isValid())
        m_pollTask.cancel();
}

void VoiceEnrollment::startPolling()
{
    if (m_pollTask.isValid())
        m_pollTask.cancel();
    m_pollTask = poll(Self(this), m_filterEngine, m_clock);
}

Task<> VoiceEnrollment::poll(Self self, std::shared_ptr<VoiceFilterEngine> engine, std::shared_ptr<Clock> clock)
{
    while (self && !isCancelled()) {
        self->setLoadState(engine->loadState());
        const bool slept = co_await sleepUnlessCancelled(*clock, pollInterval);
        if (!slept)
            co_return;
    }
}

Task<> VoiceEnrollment::prepare()
{
    const Self self(this);
    const std::shared_ptr<VoiceFilterEngine> engine = m_filterEngine;
    startPolling();
    try {
        co_await engine->prepare();
    } catch (...) {
        // The failed state is copied too, or the status line would go on showing the last
        // progress the poll happened to see.
        if (self) {
            self->setLoadState(engine->loadState());
            self->m_pollTask.cancel();
        }
        throw;
    }
    if (!self)
        co_return;
    self->setLoadState(engine->loadState());
    self->m_pollTask.cancel();
}

void VoiceEnrollment::start()
{
    m_recorder->start();
    setIsRecording(true);
}

Task<std::optional<std::vector<float>>> VoiceEnrollment::stopAndExtractEmbedding()
{
    setIsRecording(false);
    std::vector<float> samples = m_recorder->stop();
    if (static_cast<double>(samples.size()) / whisperSampleRate < minimumSampleDuration)
        co_return std::nullopt;
    const std::shared_ptr<VoiceFilterEngine> engine = m_filterEngine;
    co_return co_await engine->enroll(std::move(samples));
}

void VoiceEnrollment::cancel()
{
    setIsRecording(false);
    m_recorder->cancel();
    if (m_pollTask.isValid())
        m_pollTask.cancel();
}

void VoiceEnrollment::setIsRecording(bool value)
{
    if (value == m_isRecording)
        return;
    m_isRecording = value;
    emit isRecordingChanged();
}

void VoiceEnrollment::setLoadState(const SpeechModelLoadState& state)
{
    if (state == m_loadState)
        return;
    m_loadState = state;
    emit loadStateChanged();
}

} // namespace kestrune
