#include "app/hud/HUDPreview.h"

#include "app/hud/HUDContainer.h"
#include "app/look/Fonts.h"
#include "app/look/Widgets.h"
#include "app/presenters/HUDPreviewStates.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// The gradient shows through the scroll area's transparent viewport.
class PreviewColumn : public QWidget {
public:
    PreviewColumn()
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 20, 0, 20);
        column->setSpacing(4);
        QFont nameFont = Fonts::system(9, QFont::Medium);
        nameFont.setFamily(QFont(QStringLiteral("monospace")).defaultFamily());
        nameFont.setStyleHint(QFont::Monospace);
        for (const HUDPreviewStates::Entry& entry : HUDPreviewStates::states()) {
            auto* item = new QVBoxLayout;
            item->setSpacing(2);
            auto* name = new QLabel(entry.name, this);
            name->setFont(nameFont);
            setTextColor(name, QColor::fromRgbF(1, 1, 1, 0.35f));
            auto* hud = new HUDContainer(this);
            hud->setState(entry.state);
            item->addWidget(name, 0, Qt::AlignHCenter);
            item->addWidget(hud, 0, Qt::AlignHCenter);
            column->addLayout(item);
        }
    }
};

} // namespace

HUDPreview::HUDPreview(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Kestrune HUD states"));
    resize(460, 760);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new PreviewColumn;
    scroll->setWidget(column);
    // After setWidget(), which turns the page's own background on.
    column->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

void HUDPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor::fromRgbF(0.42f, 0.42f, 0.42f));
    gradient.setColorAt(1, QColor::fromRgbF(0.28f, 0.28f, 0.28f));
    painter.fillRect(rect(), gradient);
}

} // namespace kestrune
