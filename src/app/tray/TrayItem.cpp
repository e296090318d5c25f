#include "app/tray/TrayItem.h"

#include "app/look/Palette.h"
#include "app/look/Symbols.h"

#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace kestrune {

TrayItem::TrayItem(std::function<MenuInputs()> inputs, std::function<void(Action)> perform, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_perform(std::move(perform)), m_menu(std::make_unique<QMenu>()),
      m_icon(new QSystemTrayIcon(this))
{
    m_icon->setContextMenu(m_menu.get());
    rebuild();
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A plain click on a StatusNotifierItem opens nothing by itself on some desktops.
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
}

TrayItem::~TrayItem() = default;

bool TrayItem::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayItem::show()
{
    m_icon->show();
}

QIcon TrayItem::iconFor(const QString& symbol)
{
    // Panels may be light or dark: the symbol sits on a small dark tile that reads on both.
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap tile(size, size);
        tile.fill(Qt::transparent);
        QPainter painter(&tile);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::ink());
        painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.25, size * 0.25);
        const int inner = qRound(size * 0.72);
        painter.drawPixmap((size - inner) / 2, (size - inner) / 2, Symbols::pixmap(symbol, inner, Palette::bone()));
        painter.end();
        icon.addPixmap(tile);
    }
    return icon;
}

void TrayItem::refresh()
{
    // An action's own click may change what the menu shows: the menu is rebuilt after it.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, &TrayItem::rebuild, Qt::QueuedConnection);
}

void TrayItem::rebuild()
{
    m_refreshQueued = false;
    const MenuInputs inputs = m_inputs();
    const MenuBarIconPresenter icon(inputs);
    if (icon.symbol() != m_symbol) {
        m_symbol = icon.symbol();
        m_icon->setIcon(iconFor(m_symbol));
    }
    m_icon->setToolTip(icon.accessibilityLabel());

    m_menu->clear();
    for (const MenuContentPresenter::Item& item : MenuContentPresenter(inputs).items()) {
        switch (item.kind) {
        case MenuContentPresenter::Item::Kind::separator:
            m_menu->addSeparator();
            break;
        case MenuContentPresenter::Item::Kind::text:
            m_menu->addAction(item.title)->setEnabled(false);
            break;
        case MenuContentPresenter::Item::Kind::button: {
            QAction* action = m_menu->addAction(item.title);
            action->setEnabled(item.enabled);
            if (!item.shortcut.isEmpty())
                action->setShortcut(QKeySequence(item.shortcut, QKeySequence::PortableText));
            const Action what = item.action;
            connect(action, &QAction::triggered, this, [this, what] { m_perform(what); });
            break;
        }
        }
    }
}

} // namespace kestrune
