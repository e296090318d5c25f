#include "app/settings/ModelLoadStatusView.h"

#include "app/look/Fonts.h"
#include "app/look/Widgets.h"
#include "app/presenters/ModelLoadStatusPresenter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace kestrune {

ModelLoadStatusView::ModelLoadStatusView(QWidget* parent)
    : QWidget(parent), m_status(new SymbolLabel({}, {}, Tone::primary, this)), m_percent(new QLabel(this)),
      m_bar(new QProgressBar(this))
{
    m_status->setFont(Fonts::callout());
    m_percent->setFont(Fonts::callout());
    setTone(m_percent, Tone::secondary);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(7);
    row->addWidget(m_status, 1);
    row->addSpacing(12);
    row->addWidget(m_percent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    column->addLayout(row);
    column->addWidget(m_bar);
    setState(SpeechModelLoadState::idle());
}

void ModelLoadStatusView::setState(const SpeechModelLoadState& state)
{
    const ModelLoadStatusPresenter presenter(state);
    const auto label = presenter.statusLabel();
    m_status->set(label.symbol, label.text, label.tone);
    m_status->setMaximumLines(label.maxLines);
    const std::optional<int> percent = presenter.percentage();
    m_percent->setText(percent ? QString::number(*percent) + QLatin1Char('%') : QString());
    m_percent->setVisible(percent.has_value());
    const auto bar = presenter.progressBar();
    m_bar->setVisible(bar.has_value());
    if (bar) {
        m_bar->setRange(0, bar->value ? 1000 : 0);
        m_bar->setValue(bar->value ? int(*bar->value * 1000) : 0);
        m_bar->setAccessibleName(bar->accessibilityLabel);
        m_bar->setAccessibleDescription(bar->accessibilityValue);
    }
}

} // namespace kestrune
