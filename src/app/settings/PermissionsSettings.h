#pragma once

#include <QTimer>
#include <QWidget>

#include <map>

namespace kestrune {

class PermissionGrants;
class PermissionRow;

// The permission rows, re-checked every second while they are on screen. Shared by the
// Permissions tab and the setup assistant's permissions step.
class PermissionsSettings : public QWidget {
    Q_OBJECT

public:
    PermissionsSettings(PermissionGrants& permissions, const QString& footer, QWidget* parent = nullptr);

    // Re-reads the grants; logs and shows them when they changed.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    PermissionGrants& m_permissions;
    std::map<QString, PermissionRow*> m_rows;
    std::map<QString, bool> m_granted;
    QTimer m_poll;
};

} // namespace kestrune
