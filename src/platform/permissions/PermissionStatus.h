#pragma once

#include "core/dictation/DictationPlatform.h"
#include "platform/permissions/PermissionChecks.h"

#include <QObject>

#include <map>
#include <memory>
#include <vector>

namespace kestrune::platform {

// The grants as last checked, for the windows that list them; refresh() checks again and notifies
// only when something changed. Main thread only.
class PermissionStatus final : public QObject {
    Q_OBJECT

public:
    explicit PermissionStatus(std::shared_ptr<const PermissionChecks> checks, QObject* parent = nullptr);

    void refresh();
    bool isGranted(Permission permission) const;
    bool allGranted() const;
    // The missing grants in the order microphone, accessibility, input monitoring.
    std::vector<Permission> missing() const;

signals:
    void grantsChanged();

private:
    std::map<Permission, bool> check() const;

    std::shared_ptr<const PermissionChecks> m_checks;
    std::map<Permission, bool> m_grants;
};

// The grants checked live, every time.
std::vector<Permission> missingPermissions(const PermissionChecks& checks);

// The coordinator's view: ready when no grant is missing, checked live.
class LivePermissions final : public PermissionProbe {
public:
    explicit LivePermissions(std::shared_ptr<const PermissionChecks> checks) : m_checks(std::move(checks)) { }
    bool allGranted() const override { return missingPermissions(*m_checks).empty(); }

private:
    std::shared_ptr<const PermissionChecks> m_checks;
};

// The microphone grant as the coordinator asks for it: authorised or denied, never undetermined
// (there is no prompt to wait for).
class SoundServerMicrophone final : public MicrophonePermission {
public:
    explicit SoundServerMicrophone(std::shared_ptr<const PermissionChecks> checks) : m_checks(std::move(checks)) { }
    MicrophoneAuthorization status() const override;
    Task<bool> requestAccess() override;

private:
    std::shared_ptr<const PermissionChecks> m_checks;
};

// Asks for a grant: no system prompt exists, so when the grant is still missing `explain` is
// called with the permission and its remedy (the program shows it; the command-line tool prints
// it). Reports nothing: read the grant again afterwards.
void requestPermission(Permission permission, const PermissionChecks& checks,
                       const std::function<void(Permission, const QString&)>& explain);

} // namespace kestrune::platform
