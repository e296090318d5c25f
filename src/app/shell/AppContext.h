#pragma once

#include "platform/permissions/Permission.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class Autostart;
class DictationCoordinator;
class KestruneCloudClient;
class KestruneSettings;
class ProviderFactory;
class UpdateController;
class VoiceEnrollmentModel;
namespace platform {
class PermissionStatus;
}

// What the windows work with: the program's long-lived objects and the actions that open other
// windows. Built once by the application model.
struct AppContext {
    KestruneSettings& settings;
    DictationCoordinator& coordinator;
    KestruneCloudClient& cloud;
    ProviderFactory& providers;
    platform::PermissionStatus& permissions;
    UpdateController& updates;
    const Autostart& autostart;
    // The program's own path, for the log-in entry.
    QString executable;
    // Opens an address in the browser.
    std::function<void(const QUrl&)> openURL;
    // An application's name from its identifier; absent when unknown.
    std::function<std::optional<QString>(const QString&)> applicationName;
    std::function<void()> showSetupAssistant;
    std::function<void()> checkForUpdates;
    // Asks for a grant: explains how to give it when it is missing.
    std::function<void(platform::Permission)> requestPermission;
    // A new voice enrollment block's model, with a recorder of its own; empty when the voice
    // filter is not offered.
    std::function<std::unique_ptr<VoiceEnrollmentModel>()> makeVoiceEnrollment;
};

} // namespace kestrune
