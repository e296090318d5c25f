#pragma once

#include "app/desktop/Autostart.h"
#include "app/shell/AppContext.h"
#include "app/shell/DesktopServices.h"
#include "core/async/Task.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace kestrune {

class DictationCoordinator;
class HUDController;
class KestruneCloudClient;
class KestruneSettings;
class KestruneSettingsAdapter;
class ProviderFactory;
class SettingsWindowController;
class SetupAssistantWindowController;
class TrayItem;
class UpdateController;
class UpdateDialog;
class PermissionHelpDialog;
namespace platform {
class PermissionStatus;
}

// The program's composition root: creates and owns every long-lived part (settings, permissions,
// updates, the dictation coordinator with its collaborators, the HUD, the tray item and the
// windows), decides at launch between the setup assistant, the settings window and a silent start,
// and shuts the coordinator down when the program quits. Main thread only.
class AppModel : public QObject {
    Q_OBJECT

public:
    explicit AppModel(DesktopServices services, QObject* parent = nullptr);
    ~AppModel() override;

    // Launch: permissions, the legacy onboarding migration, then the window the user needs and
    // the coordinator's start. Returns once the launch decisions are carried out.
    Task<> launch();
    // Idempotent: a second call waits for the first start-up.
    Task<> start(bool requestMicrophonePermission);
    // The program came to the front again (permissions granted meanwhile show up).
    void becameActive();
    // Quitting: the coordinator stops (a dictation in its pipeline is recovered next time), then
    // the HUD.
    void terminate();

    void showSettings();
    void showSetupAssistant();
    void checkForUpdates();
    // A second start of the program asked for a window.
    void activate();

    KestruneSettings& settings() const { return *m_settings; }
    DictationCoordinator& coordinator() const { return *m_coordinator; }
    platform::PermissionStatus& permissions() const { return *m_permissions; }
    UpdateController& updates() const { return *m_updates; }
    HUDController& hud() const { return *m_hud; }
    SettingsWindowController& settingsWindow() const { return *m_settingsWindow; }
    SetupAssistantWindowController& setupAssistantWindow();
    TrayItem* tray() const { return m_tray.get(); }
    bool hasStarted() const { return m_startTask.has_value(); }

private:
    void prepareSelectedSpeechModelFromSetup(bool selectionChanged);
    // Shows the tray item; false when the desktop has no tray.
    bool showTray();
    void copyLastDictation();
    void requestPermission(platform::Permission permission);
    std::function<std::unique_ptr<VoiceEnrollmentModel>()> makeVoiceEnrollmentFactory();

    DesktopServices m_services;
    std::unique_ptr<KestruneSettings> m_settings;
    std::unique_ptr<platform::PermissionStatus> m_permissions;
    std::unique_ptr<UpdateController> m_updates;
    std::unique_ptr<KestruneCloudClient> m_cloud;
    std::unique_ptr<ProviderFactory> m_providers;
    std::shared_ptr<KestruneSettingsAdapter> m_dictationSettings;
    std::unique_ptr<DictationCoordinator> m_coordinator;
    std::unique_ptr<HUDController> m_hud;
    Autostart m_autostart;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<SettingsWindowController> m_settingsWindow;
    std::unique_ptr<SetupAssistantWindowController> m_setupAssistantWindow;
    std::unique_ptr<TrayItem> m_tray;
    QPointer<UpdateDialog> m_updateDialog;
    QPointer<PermissionHelpDialog> m_permissionHelp;
    std::optional<Task<>> m_startTask;
};

} // namespace kestrune
