#pragma once

#include "platform/permissions/Permission.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>

namespace kestrune {

namespace platform {
class PermissionStatus;
}
class PermissionRow;

// The permission rows, re-checked every second while they are on screen. Shared by the
// Permissions tab and the setup assistant's permissions step.
class PermissionsSettings : public QWidget {
    Q_OBJECT

public:
    using Request = std::function<void(platform::Permission)>;

    PermissionsSettings(platform::PermissionStatus& permissions, Request request, const QString& footer,
                        QWidget* parent = nullptr);

    // Re-reads the grants; logs and shows them when they changed.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showGrants();

    platform::PermissionStatus& m_permissions;
    std::map<platform::Permission, PermissionRow*> m_rows;
    std::map<platform::Permission, bool> m_shown;
    QTimer m_poll;
};

} // namespace kestrune
