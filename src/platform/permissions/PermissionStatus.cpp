#include "platform/permissions/PermissionStatus.h"

namespace kestrune::platform {

PermissionStatus::PermissionStatus(std::shared_ptr<const PermissionChecks> checks, QObject* parent)
    : QObject(parent), m_checks(std::move(checks)), m_grants(check())
{
}

std::map<Permission, bool> PermissionStatus::check() const
{
    std::map<Permission, bool> grants;
    for (const Permission permission : allPermissions)
        grants[permission] = m_checks->isGranted(permission);
    return grants;
}

void PermissionStatus::refresh()
{
    std::map<Permission, bool> grants = check();
    if (grants == m_grants)
        return;
    m_grants = std::move(grants);
    emit grantsChanged();
}

bool PermissionStatus::isGranted(Permission permission) const
{
    const auto it = m_grants.find(permission);
    return it != m_grants.end() && it->second;
}

bool PermissionStatus::allGranted() const
{
    return missing().empty();
}

std::vector<Permission> PermissionStatus::missing() const
{
    std::vector<Permission> result;
    for (const Permission permission : allPermissions) {
        if (!isGranted(permission))
            result.push_back(permission);
    }
    return result;
}

std::vector<Permission> missingPermissions(const PermissionChecks& checks)
{
    std::vector<Permission> result;
    for (const Permission permission : allPermissions) {
        if (!checks.isGranted(permission))
            result.push_back(permission);
    }
    return result;
}

MicrophoneAuthorization SoundServerMicrophone::status() const
{
    return m_checks->isGranted(Permission::microphone) ? MicrophoneAuthorization::authorized
                                                       : MicrophoneAuthorization::denied;
}

Task<bool> SoundServerMicrophone::requestAccess()
{
    co_return status() == MicrophoneAuthorization::authorized;
}

void requestPermission(Permission permission, const PermissionChecks& checks,
                       const std::function<void(Permission, const QString&)>& explain)
{
    if (!checks.isGranted(permission) && explain)
        explain(permission, remedy(permission));
}

} // namespace kestrune::platform
