#include "app/hud/HUDView.h"

#include "app/hud/HUDModelProgressView.h"
#include "app/hud/HUDSurface.h"
#include "app/hud/ProgressSweep.h"
#include "app/hud/WaveformRibbon.h"
#include "app/look/Fonts.h"
#include "app/look/Palette.h"
#include "app/look/Widgets.h"
#include "app/presenters/HUDPresenter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>

namespace kestrune {

HUDView::HUDView(QWidget* parent)
    : QWidget(parent), m_content(new QStackedLayout), m_row(new QWidget(this)), m_waveform(new WaveformRibbon(m_row)),
      m_label(new QLabel(m_row)), m_timer(new QLabel(m_row)), m_model(new HUDModelProgressView(this)),
      m_sweep(new ProgressSweep(this)), m_border(Palette::veil())
{
    setFixedSize(stripWidth, stripHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    m_label->setFont(Fonts::hudLabel());
    m_timer->setFont(Fonts::hudTimer());
    setTextColor(m_timer, Palette::slate());
    for (QLabel* label : {m_label, m_timer})
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(m_waveform, 1, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_timer, 0, Qt::AlignVCenter);

    auto* model = new QWidget(this);
    auto* modelLayout = new QVBoxLayout(model);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->addStretch(1);
    modelLayout->addWidget(m_model);
    modelLayout->addStretch(1);

    m_content->addWidget(m_row);
    m_content->addWidget(model);
    auto* padding = new QHBoxLayout(this);
    padding->setContentsMargins(14, 0, 14, 0);
    padding->addLayout(m_content);

    HUDSurface::addShadow(this, 0.45, 18, 8);
    m_sweep->hide();
}

void HUDView::setState(const HUDState& state)
{
    const HUDPresenter presenter(state);
    const QColor tint = Palette::color(presenter.phaseTint(), palette());
    m_content->setCurrentIndex(presenter.showsModelProgress() ? 1 : 0);
    if (presenter.showsModelProgress())
        m_model->setState(state.modelState);
    m_waveform->setLevels(state.levelHistory, presenter.isLive(), tint);
    m_label->setText(presenter.phaseLabel());
    setTextColor(m_label, tint);
    m_timer->setVisible(presenter.showsTimer());
    m_timer->setText(presenter.timecode());
    m_sweep->setTint(Palette::signal());
    m_sweep->setVisible(presenter.showsProgressSweep());
    const HUDPresenter::Border border = presenter.border();
    m_border = Palette::withOpacity(Palette::color(border.tint, palette()), border.opacity);
    setAccessibleName(presenter.accessibilityLabel());
    update();
}

void HUDView::resizeEvent(QResizeEvent*)
{
    m_sweep->setGeometry(1, height() - 1 - m_sweep->height(), width() - 2, m_sweep->height());
}

void HUDView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    HUDSurface::paint(painter, rect(), HUDSurface::stripRadius, m_border);
}

} // namespace kestrune
