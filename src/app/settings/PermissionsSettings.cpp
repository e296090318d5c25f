#include "app/settings/PermissionsSettings.h"

#include "app/desktop/PermissionGrants.h"
#include "app/look/Widgets.h"
#include "app/settings/PermissionRow.h"
#include "core/log/Log.h"

#include <QVBoxLayout>

namespace kestrune {

PermissionsSettings::PermissionsSettings(PermissionGrants& permissions, const QString& footer, QWidget* parent)
    : QWidget(parent), m_permissions(permissions)
{
    auto* section = new FormSection({}, this);
    for (const PermissionGrants::Entry& entry : permissions.permissions()) {
        const QString id = entry.id;
        auto* row = new PermissionRow(entry.title, entry.reason, [this, id] {
            m_permissions.request(id);
            refresh();
        });
        section->addRow(row);
        m_rows[id] = row;
    }
    if (!footer.isEmpty())
        section->setFooter(footer);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(section);
    m_poll.setInterval(1000);
    connect(&m_poll, &QTimer::timeout, this, &PermissionsSettings::refresh);
}

void PermissionsSettings::refresh()
{
    m_permissions.refresh();
    const std::map<QString, bool> granted = m_permissions.grants();
    if (granted == m_granted)
        return;
    auto grant = [&granted](const char* id) {
        const auto it = granted.find(QString::fromLatin1(id));
        return it != granted.end() && it->second;
    };
    log::info(log::Category::pipeline, "permissions: mic=%{bool,public}d ax=%{bool,public}d input=%{bool,public}d",
              grant("microphone"), grant("accessibility"), grant("inputMonitoring"));
    m_granted = granted;
    for (const auto& [id, row] : m_rows)
        row->setGranted(grant(id.toLatin1().constData()));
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
