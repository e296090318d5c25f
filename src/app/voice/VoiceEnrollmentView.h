#pragma once

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QVariantAnimation;

namespace kestrune {

class ModelLoadStatusView;
class SymbolLabel;
class VoiceEnrollmentModel;

// The voice filter's block in the Speech tab and the setup assistant: the switch, the record
// button with its countdown, the filter model's status, the last error and what the sample is for.
// Leaving the view (not a minimised window) abandons a recording in progress.
class VoiceEnrollmentView : public QWidget {
    Q_OBJECT

public:
    explicit VoiceEnrollmentView(std::unique_ptr<VoiceEnrollmentModel> model, QWidget* parent = nullptr);
    ~VoiceEnrollmentView() override;

    VoiceEnrollmentModel& model() { return *m_model; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    std::unique_ptr<VoiceEnrollmentModel> m_model;
    QCheckBox* m_switch;
    QWidget* m_recordingRow;
    QLabel* m_waveform;
    QLabel* m_countdown;
    QVariantAnimation* m_pulse;
    QWidget* m_idleRow;
    QPushButton* m_record;
    SymbolLabel* m_saved;
    ModelLoadStatusView* m_status;
    QLabel* m_error;
};

} // namespace kestrune
