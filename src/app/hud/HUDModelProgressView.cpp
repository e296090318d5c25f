#include "app/hud/HUDModelProgressView.h"

#include "app/hud/HUDProgressBar.h"
#include "app/look/Fonts.h"
#include "app/look/Palette.h"
#include "app/look/Widgets.h"
#include "app/presenters/HUDPresenter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

HUDModelProgressView::HUDModelProgressView(QWidget* parent)
    : QWidget(parent), m_header(new QLabel(this)), m_percent(new QLabel(this)), m_bar(new HUDProgressBar(this))
{
    m_header->setFont(Fonts::hudLabel());
    m_percent->setFont(Fonts::hudTimer());
    setTextColor(m_percent, Palette::slate());
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_header);
    row->addStretch(1);
    row->addWidget(m_percent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addLayout(row);
    column->addWidget(m_bar);
}

void HUDModelProgressView::setState(const SpeechModelLoadState& state)
{
    const HUDModelProgressPresenter presenter(state);
    m_header->setText(presenter.header());
    setTextColor(m_header, Palette::color(presenter.headerTint(), palette()));
    const std::optional<int> percent = presenter.percentage();
    m_percent->setText(percent ? QString::number(*percent) + QLatin1Char('%') : QString());
    m_percent->setVisible(percent.has_value());
    m_bar->setProgress(presenter.barValue(), Palette::color(presenter.barTint(), palette()));
}

} // namespace kestrune
