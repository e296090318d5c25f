#pragma once

#include "app/presenters/MenuPresenter.h"

#include <QObject>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace kestrune {

// The tray icon and its menu, rebuilt from the presenters whenever what they read changes (the
// status line and the percentages stay live while the menu is open).
class TrayItem : public QObject {
    Q_OBJECT

public:
    using Action = MenuContentPresenter::Action;

    TrayItem(std::function<MenuInputs()> inputs, std::function<void(Action)> perform, QObject* parent = nullptr);
    ~TrayItem() override;

    static bool isAvailable();
    void show();
    // Re-reads the inputs.
    void refresh();
    QMenu* menu() const { return m_menu.get(); }

    static QIcon iconFor(const QString& symbol);

private:
    void rebuild();

    std::function<MenuInputs()> m_inputs;
    std::function<void(Action)> m_perform;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon;
    QString m_symbol;
    bool m_refreshQueued = false;
};

} // namespace kestrune
