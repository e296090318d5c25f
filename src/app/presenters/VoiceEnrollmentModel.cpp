#include "app/presenters/VoiceEnrollmentModel.h"

#include "app/presenters/ErrorText.h"
#include "core/async/Cancellation.h"
#include "core/async/Sleep.h"
#include "core/settings/KestruneSettings.h"

namespace kestrune {

using namespace std::chrono_literals;

VoiceEnrollmentModel::VoiceEnrollmentModel(KestruneSettings& settings, std::shared_ptr<AudioRecording> recorder,
                                           std::shared_ptr<SpeakerDiarizerPackage> package,
                                           std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_settings(settings), m_clock(clock),
      m_enrollment(std::move(recorder), std::move(package), std::move(clock))
{
    connect(&m_enrollment, &VoiceEnrollment::isRecordingChanged, this, &VoiceEnrollmentModel::changed);
    connect(&m_enrollment, &VoiceEnrollment::loadStateChanged, this, &VoiceEnrollmentModel::changed);
    for (auto signal : {&KestruneSettings::voiceFilterEnabledChanged, &KestruneSettings::voiceEmbeddingChanged})
        connect(&m_settings, signal, this, &VoiceEnrollmentModel::changed);
}

VoiceEnrollmentModel::~VoiceEnrollmentModel()
{
    disappear();
}

bool VoiceEnrollmentModel::filterEnabled() const
{
    return m_settings.voiceFilterEnabled();
}

bool VoiceEnrollmentModel::canSwitchFilter() const
{
    return m_settings.voiceEmbedding().has_value();
}

void VoiceEnrollmentModel::setFilterEnabled(bool value)
{
    if (canSwitchFilter())
        m_settings.setVoiceFilterEnabled(value);
}

QString VoiceEnrollmentModel::countdownText() const
{
    return QStringLiteral("Recording — keep talking for %1s…").arg(m_secondsRemaining);
}

QString VoiceEnrollmentModel::recordButtonTitle() const
{
    return showsSampleSaved() ? QStringLiteral("Re-record my voice…") : QStringLiteral("Record my voice…");
}

bool VoiceEnrollmentModel::showsSampleSaved() const
{
    return m_settings.voiceEmbedding().has_value();
}

std::optional<SpeechModelLoadState> VoiceEnrollmentModel::modelStatus() const
{
    const SpeechModelLoadState& state = m_enrollment.loadState();
    if (state == SpeechModelLoadState::idle() || state == SpeechModelLoadState::ready())
        return std::nullopt;
    return state;
}

QString VoiceEnrollmentModel::switchTitle()
{
    return QStringLiteral("Only transcribe my voice (ignore background voices)");
}

QString VoiceEnrollmentModel::sampleSavedText()
{
    return QStringLiteral("Voice sample saved");
}

QString VoiceEnrollmentModel::explanation()
{
    return QStringLiteral("Speak a sentence or two on your own, so Kestrune learns what your voice sounds like. Used "
                          "only to filter out other voices before transcription — the sample never leaves this "
                          "computer.");
}

Task<> VoiceEnrollmentModel::record()
{
    setErrorMessage(std::nullopt);
    if (m_recordTask)
        m_recordTask->cancel();
    const Task<> task = runAttempt(Self(this), ++m_attempts);
    m_recordTask = task;
    return task;
}

Task<> VoiceEnrollmentModel::runAttempt(Self self, int attempt)
{
    // A cancelled attempt winds down after the next one has begun; it must not stop the newer
    // attempt's recording.
    const auto isCurrent = [&self, attempt] { return self && self->m_attempts == attempt; };
    try {
        co_await self->m_enrollment.prepare();
        if (!self)
            co_return;
        checkCancellation();
        self->m_enrollment.start();
        self->setSecondsRemaining(sampleSeconds);
        for (int second = 0; second < sampleSeconds; ++second) {
            checkCancellation();
            co_await sleep(*self->m_clock, 1s);
            if (!self)
                co_return;
            self->setSecondsRemaining(self->m_secondsRemaining - 1);
        }
        const std::optional<std::vector<float>> embedding = co_await self->m_enrollment.stopAndExtractEmbedding();
        if (!self)
            co_return;
        if (!embedding) {
            self->setErrorMessage(QStringLiteral("That was too quiet or too short — try again and speak clearly."));
            co_return;
        }
        KestruneSettings& settings = self->m_settings;
        settings.setVoiceEmbeddingModel(self->m_enrollment.filterEngine().modelIdentity().value_or(QString()));
        settings.setVoiceEmbedding(*embedding);
        settings.setVoiceFilterEnabled(true);
    } catch (const CancellationError&) {
        if (isCurrent())
            self->m_enrollment.cancel();
    } catch (...) {
        if (isCurrent()) {
            self->m_enrollment.cancel();
            self->setErrorMessage(errorText(std::current_exception()));
        }
    }
}

void VoiceEnrollmentModel::disappear()
{
    if (m_recordTask) {
        m_recordTask->cancel();
        m_recordTask.reset();
    }
    if (m_enrollment.isRecording())
        m_enrollment.cancel();
}

void VoiceEnrollmentModel::setSecondsRemaining(int value)
{
    m_secondsRemaining = value;
    emit changed();
}

void VoiceEnrollmentModel::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    emit changed();
}

} // namespace kestrune
