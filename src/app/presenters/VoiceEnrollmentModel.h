#pragma once

#include "core/async/Clock.h"
#include "core/async/Task.h"
#include "core/contracts/AudioRecording.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/voice/SpeakerDiarizerPackage.h"
#include "core/voice/VoiceEnrollment.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace kestrune {

class KestruneSettings;

// The voice filter's control block: the switch, recording a six-second sample into the stored
// speaker embedding with a countdown, the filter model's status and the last error. Drives a
// VoiceEnrollment of its own; main thread only.
class VoiceEnrollmentModel : public QObject {
    Q_OBJECT

public:
    static constexpr int sampleSeconds = 6;

    // `recorder` is a microphone recorder of the block's own, not the dictation's.
    VoiceEnrollmentModel(KestruneSettings& settings, std::shared_ptr<AudioRecording> recorder,
                         std::shared_ptr<SpeakerDiarizerPackage> package, std::shared_ptr<Clock> clock,
                         QObject* parent = nullptr);
    ~VoiceEnrollmentModel() override;

    // The switch.
    bool filterEnabled() const;
    bool canSwitchFilter() const;
    void setFilterEnabled(bool value);

    bool isRecording() const { return m_enrollment.isRecording(); }
    int secondsRemaining() const { return m_secondsRemaining; }
    QString countdownText() const;
    QString recordButtonTitle() const;
    bool showsSampleSaved() const;
    // The filter model's status while it downloads or loads, or after its load failed.
    std::optional<SpeechModelLoadState> modelStatus() const;
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

    static QString switchTitle();
    static QString sampleSavedText();
    static QString explanation();

    // The button: starts a new attempt, cancelling one still running. Returns its task.
    Task<> record();
    // The block went away: the attempt ends and a recording in progress is discarded.
    void disappear();

    VoiceEnrollment& enrollment() { return m_enrollment; }

signals:
    void changed();

private:
    using Self = QPointer<VoiceEnrollmentModel>;

    static Task<> runAttempt(Self self, int attempt);
    void setSecondsRemaining(int value);
    void setErrorMessage(std::optional<QString> message);

    KestruneSettings& m_settings;
    std::shared_ptr<Clock> m_clock;
    VoiceEnrollment m_enrollment;
    int m_secondsRemaining = 0;
    std::optional<QString> m_errorMessage;
    std::optional<Task<>> m_recordTask;
    int m_attempts = 0;
};

} // namespace kestrune
