#include "app/hud/HUDContainer.h"

#include "app/hud/HUDErrorView.h"
#include "app/hud/HUDSurface.h"
#include "app/hud/HUDView.h"
#include "app/look/Palette.h"
#include "app/presenters/HUDPresenter.h"

#include <QGraphicsEffect>
#include <QVBoxLayout>

namespace kestrune {

HUDContainer::HUDContainer(QWidget* parent) : QWidget(parent), m_view(new HUDView(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    m_column = column;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(8);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(m_view, 0, Qt::AlignHCenter);
    for (HUDErrorView*& card : m_cards) {
        card = new HUDErrorView(this);
        card->hide();
        column->addWidget(card, 0, Qt::AlignHCenter);
    }
    setState(m_state);
}

void HUDContainer::setState(const HUDState& state)
{
    m_state = state;
    m_view->setState(state);
    const std::vector<HUDPresenter::Card> cards = HUDPresenter(state).cards();
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        if (i < cards.size())
            m_cards[i]->setMessage(cards[i].text, Palette::color(cards[i].tint, palette()), cards[i].truncation);
        m_cards[i]->setVisible(i < cards.size());
    }
}

void HUDContainer::setComposited(bool composited)
{
    const int margin = composited ? padding : 0;
    m_column->setContentsMargins(margin, margin, margin, margin);
    m_view->graphicsEffect()->setEnabled(composited);
    for (HUDErrorView* card : m_cards)
        card->graphicsEffect()->setEnabled(composited);
}

QRegion HUDContainer::surfaceRegion() const
{
    QRegion region = HUDSurface::roundedRegion(m_view->geometry(), HUDSurface::stripRadius);
    for (const HUDErrorView* card : m_cards) {
        if (card->isVisibleTo(this))
            region += HUDSurface::roundedRegion(card->geometry(), HUDSurface::cardRadius);
    }
    return region;
}

} // namespace kestrune
