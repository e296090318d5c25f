#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace kestrune {

class Autostart;
class DictationCoordinator;
class KestruneCloudClient;
class KestruneSettings;
class PermissionGrants;
class ProviderFactory;
class UpdateController;

// What the windows work with: the program's long-lived objects and the actions that open other
// windows. Built once by the application model.
struct AppContext {
    KestruneSettings& settings;
    DictationCoordinator& coordinator;
    KestruneCloudClient& cloud;
    ProviderFactory& providers;
    PermissionGrants& permissions;
    UpdateController& updates;
    const Autostart& autostart;
    // The program's own path, for the log-in entry.
    QString executable;
    // Opens an address in the browser.
    std::function<void(const QUrl&)> openURL;
    std::function<void()> showSetupAssistant;
    std::function<void()> checkForUpdates;
};

} // namespace kestrune
