#include "app/desktop/PermissionGrants.h"

namespace kestrune {

bool PermissionGrants::allGranted() const
{
    return missingTitles().isEmpty();
}

QStringList PermissionGrants::missingTitles() const
{
    QStringList titles;
    for (const Entry& entry : permissions()) {
        if (!isGranted(entry.id))
            titles.append(entry.title);
    }
    return titles;
}

std::map<QString, bool> PermissionGrants::grants() const
{
    std::map<QString, bool> grants;
    for (const Entry& entry : permissions())
        grants[entry.id] = isGranted(entry.id);
    return grants;
}

} // namespace kestrune
