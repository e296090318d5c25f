#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kestrune {

class SymbolLabel;

// One permission: its title and reason, and "Granted" or a "Grant" button.
class PermissionRow : public QWidget {
    Q_OBJECT

public:
    PermissionRow(const QString& title, const QString& reason, std::function<void()> onGrant,
                  QWidget* parent = nullptr);
    void setGranted(bool granted);

private:
    SymbolLabel* m_granted;
    QPushButton* m_grant;
};

} // namespace kestrune
