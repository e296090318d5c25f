#include "app/settings/PermissionsSettings.h"

#include "app/look/Widgets.h"
#include "app/settings/PermissionRow.h"
#include "core/log/Log.h"
#include "platform/permissions/PermissionStatus.h"

#include <QVBoxLayout>

namespace kestrune {

using platform::Permission;

PermissionsSettings::PermissionsSettings(platform::PermissionStatus& permissions, Request request,
                                         const QString& footer, QWidget* parent)
    : QWidget(parent), m_permissions(permissions)
{
    auto* section = new FormSection({}, this);
    for (const Permission permission : platform::allPermissions) {
        auto* row = new PermissionRow(platform::title(permission), platform::reason(permission),
                                      [this, request, permission] {
                                          if (request)
                                              request(permission);
                                          refresh();
                                      });
        section->addRow(row);
        m_rows[permission] = row;
    }
    if (!footer.isEmpty())
        section->setFooter(footer);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(section);
    m_poll.setInterval(1000);
    connect(&m_poll, &QTimer::timeout, this, &PermissionsSettings::refresh);
    // Another window (or the activation refresh) may have read the grants first.
    connect(&m_permissions, &platform::PermissionStatus::grantsChanged, this, &PermissionsSettings::showGrants);
}

void PermissionsSettings::refresh()
{
    m_permissions.refresh();
    showGrants();
}

void PermissionsSettings::showGrants()
{
    std::map<Permission, bool> granted;
    for (const Permission permission : platform::allPermissions)
        granted[permission] = m_permissions.isGranted(permission);
    if (granted == m_shown)
        return;
    log::info(log::Category::pipeline, "permissions: mic=%{bool,public}d ax=%{bool,public}d input=%{bool,public}d",
              granted.at(Permission::microphone), granted.at(Permission::accessibility),
              granted.at(Permission::inputMonitoring));
    m_shown = granted;
    for (const auto& [permission, row] : m_rows)
        row->setGranted(granted.at(permission));
}

void PermissionsSettings::showEvent(QShowEvent*)
{
    refresh();
    m_poll.start();
}

void PermissionsSettings::hideEvent(QHideEvent*)
{
    m_poll.stop();
}

} // namespace kestrune
