#include "app/voice/VoiceEnrollmentView.h"

#include "app/look/Fonts.h"
#include "app/look/Palette.h"
#include "app/look/Symbols.h"
#include "app/look/Widgets.h"
#include "app/presenters/VoiceEnrollmentModel.h"
#include "app/settings/ModelLoadStatusView.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kestrune {

VoiceEnrollmentView::VoiceEnrollmentView(std::unique_ptr<VoiceEnrollmentModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_switch(new QCheckBox(VoiceEnrollmentModel::switchTitle())),
      m_recordingRow(new QWidget), m_waveform(new QLabel), m_countdown(new QLabel), m_pulse(new QVariantAnimation(this)),
      m_idleRow(new QWidget), m_record(new QPushButton),
      m_saved(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), VoiceEnrollmentModel::sampleSavedText(),
                              Tone::green)),
      m_status(new ModelLoadStatusView), m_error(makeNote({}, nullptr, Tone::orange))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_switch->setFont(Fonts::callout());
    column->addWidget(m_switch);

    auto* recording = new QHBoxLayout(m_recordingRow);
    recording->setContentsMargins(0, 0, 0, 0);
    recording->setSpacing(8);
    m_waveform->setPixmap(Symbols::pixmap(QStringLiteral("waveform"), 16, Palette::color(Tone::red, palette()),
                                          devicePixelRatioF()));
    auto* fade = new QGraphicsOpacityEffect(m_waveform);
    m_waveform->setGraphicsEffect(fade);
    m_pulse->setStartValue(1.0);
    m_pulse->setKeyValueAt(0.5, 0.3);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(1000);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, fade,
            [fade](const QVariant& value) { fade->setOpacity(value.toDouble()); });
    m_countdown->setFont(Fonts::callout());
    recording->addStretch();
    recording->addWidget(m_waveform);
    recording->addWidget(m_countdown);
    recording->addStretch();
    column->addWidget(m_recordingRow);

    auto* idle = new QHBoxLayout(m_idleRow);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(10);
    m_saved->textLabel()->setFont(Fonts::caption());
    idle->addStretch();
    idle->addWidget(m_record);
    idle->addWidget(m_saved);
    idle->addStretch();
    column->addWidget(m_idleRow);

    column->addWidget(m_status);
    m_error->setFont(Fonts::caption());
    column->addWidget(m_error);
    QLabel* explanation = makeNote(VoiceEnrollmentModel::explanation(), nullptr);
    explanation->setFont(Fonts::caption());
    column->addWidget(explanation);

    connect(m_switch, &QCheckBox::toggled, m_model.get(), &VoiceEnrollmentModel::setFilterEnabled);
    connect(m_record, &QPushButton::clicked, m_model.get(), [this] { std::ignore = m_model->record(); });
    connect(m_model.get(), &VoiceEnrollmentModel::changed, this, &VoiceEnrollmentView::refresh);
    refresh();
}

VoiceEnrollmentView::~VoiceEnrollmentView() = default;

void VoiceEnrollmentView::refresh()
{
    VoiceEnrollmentModel& model = *m_model;
    {
        const QSignalBlocker quiet(m_switch);
        m_switch->setChecked(model.filterEnabled());
    }
    m_switch->setEnabled(model.canSwitchFilter());

    const bool recording = model.isRecording();
    m_recordingRow->setVisible(recording);
    m_idleRow->setVisible(!recording);
    m_countdown->setText(model.countdownText());
    if (recording && m_pulse->state() != QAbstractAnimation::Running)
        m_pulse->start();
    else if (!recording)
        m_pulse->stop();
    m_record->setText(model.recordButtonTitle());
    m_saved->setVisible(model.showsSampleSaved());

    const std::optional<SpeechModelLoadState> status = model.modelStatus();
    m_status->setVisible(status.has_value());
    if (status)
        m_status->setState(*status);
    m_error->setVisible(model.errorMessage().has_value());
    m_error->setText(model.errorMessage().value_or(QString()));
}

void VoiceEnrollmentView::hideEvent(QHideEvent* event)
{
    // A minimised window is still open; only closing it or leaving the page ends the attempt.
    if (!event->spontaneous())
        m_model->disappear();
    QWidget::hideEvent(event);
}

} // namespace kestrune
