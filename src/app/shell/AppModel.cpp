#include "app/shell/AppModel.h"

#include "app/desktop/Notifications.h"
#include "app/dialogs/PermissionHelpDialog.h"
#include "app/dialogs/UpdateDialog.h"
#include "app/hud/HUDController.h"
#include "app/look/Windows.h"
#include "app/presenters/LaunchDecision.h"
#include "app/presenters/VoiceEnrollmentModel.h"
#include "app/settings/SettingsWindow.h"
#include "app/setup/SetupAssistantWindow.h"
#include "app/tray/TrayItem.h"
#include "app/updates/UpdateController.h"
#include "core/async/Sleep.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/dictation/ProductAdapters.h"
#include "core/voice/VoiceFilterFactory.h"
#include "platform/permissions/PermissionStatus.h"

#include <QApplication>

namespace kestrune {

using namespace std::chrono_literals;

AppModel::AppModel(DesktopServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_autostart(m_services.configDirectory)
{
    Keychain keychain(m_services.secrets);
    m_settings = std::make_unique<KestruneSettings>(m_services.defaults, keychain);
    m_permissions = std::make_unique<platform::PermissionStatus>(m_services.permissionChecks);
    m_updates = std::make_unique<UpdateController>(
        m_services.defaults, m_services.clock,
        UpdateController::Configuration{m_services.updateFeedURL, m_services.version, m_services.build,
                                        [] { return QDateTime::currentDateTimeUtc(); }});
    m_cloud = std::make_unique<KestruneCloudClient>(m_services.cloudBaseURL,
                                                    std::make_shared<KeychainCloudTokenStore>(keychain));
    m_providers = std::make_unique<ProviderFactory>(m_services.speech);
    m_dictationSettings = std::make_shared<KestruneSettingsAdapter>(*m_settings);

    DictationCoordinator::Collaborators collaborators{
        .settings = m_dictationSettings,
        .history = std::make_shared<TranscriptHistory>(100, m_services.dataDirectory, m_services.clipboard),
        .pendingAudio = PendingAudioStore(m_services.dataDirectory
                                              ? std::optional(*m_services.dataDirectory + QStringLiteral("/pending"))
                                              : std::nullopt),
        .cloud = std::make_shared<KestruneCloudClientAdapter>(*m_cloud),
        .recorder = m_services.recorder,
        .inserter = m_services.makeInserter(*m_settings),
        .makeEngine = {},
        .makeCleaner = [this](const DictationSettings&) { return m_providers->makeCleaner(*m_settings); },
        .usesInjectedEngine = false,
        .providers = std::make_shared<ProviderFactoryAdapter>(*m_providers, *m_settings, *m_cloud),
        .makeHotkeyMonitor = m_services.makeHotkeyMonitor,
        .microphone = m_services.microphone,
        .permissions = std::make_shared<platform::LivePermissions>(m_services.permissionChecks),
        .frontmost = m_services.frontmost,
        .sounds = m_services.sounds,
        .makeVoiceFilter = m_services.speakerDiarizer
                               ? makeVoiceFilterFactory(m_services.speakerDiarizer, m_settings.get())
                               : VoiceFilterFactory{},
        .clock = m_services.clock,
    };
    m_coordinator = std::make_unique<DictationCoordinator>(std::move(collaborators));
    m_hud = std::make_unique<HUDController>(*m_coordinator, m_services.compositing);

    m_context = std::make_unique<AppContext>(AppContext{
        *m_settings, *m_coordinator, *m_cloud, *m_providers, *m_permissions, *m_updates, m_autostart,
        m_services.executable, m_services.openURL, m_services.applicationName, [this] { showSetupAssistant(); },
        [this] { checkForUpdates(); }, [this](platform::Permission permission) { requestPermission(permission); },
        makeVoiceEnrollmentFactory()});
    m_settingsWindow = std::make_unique<SettingsWindowController>(*m_context);

    // The shortcut's key and behaviour take effect as soon as they change, from whichever window.
    for (auto signal : {&KestruneSettings::bindingChanged, &KestruneSettings::hotkeyModeChanged})
        connect(m_settings.get(), signal, m_coordinator.get(), &DictationCoordinator::settingsChanged);
    connect(m_updates.get(), &UpdateController::updateAvailable, this, [this](const Release& release) {
        if (m_updateDialog)
            return;
        m_updateDialog = new UpdateDialog(*m_updates, m_services.openURL);
        m_updateDialog->showRelease(release);
        m_updateDialog->show();
    });
    m_updates->start();
}

std::function<std::unique_ptr<VoiceEnrollmentModel>()> AppModel::makeVoiceEnrollmentFactory()
{
    if (!m_services.speakerDiarizer || !m_services.makeRecorder)
        return {};
    return [this] {
        return std::make_unique<VoiceEnrollmentModel>(*m_settings, m_services.makeRecorder(), m_services.speakerDiarizer,
                                                      m_services.clock);
    };
}

AppModel::~AppModel()
{
    delete m_updateDialog;
    delete m_permissionHelp;
}

SetupAssistantWindowController& AppModel::setupAssistantWindow()
{
    if (!m_setupAssistantWindow) {
        const QPointer<AppModel> self(this);
        m_setupAssistantWindow = std::make_unique<SetupAssistantWindowController>(*m_context, [self](bool changed) {
            if (self)
                self->prepareSelectedSpeechModelFromSetup(changed);
        });
        // Without a tray item the settings window is the program's only way in.
        connect(m_setupAssistantWindow.get(), &SetupAssistantWindowController::closed, this, [this] {
            if (!m_tray)
                showSettings();
        });
    }
    return *m_setupAssistantWindow;
}

Task<> AppModel::launch()
{
    const QPointer<AppModel> self(this);
    const bool inTray = showTray();
    if (!inTray) {
        // Without a tray the program would be invisible: say so, and keep a window open.
        showNotification(QStringLiteral("Kestrune is running"),
                         QStringLiteral("Your desktop shows no tray icons. Start Kestrune again to open its settings."));
    }
    m_permissions->refresh();
    // The grants are facts of the desktop session here, given on a fresh X11 desktop before
    // Kestrune ever ran, so only an earlier configuration tells that the user was set up before.
    m_settings->migrateLegacyOnboardingIfNeeded(false);
    switch (LaunchDecision::atLaunch(m_settings->needsOnboarding(), m_permissions->allGranted())) {
    case LaunchDecision::Launch::showSetupAssistant:
        co_await sleepUnlessCancelled(*m_services.clock, 250ms);
        if (self)
            self->showSetupAssistant();
        break;
    case LaunchDecision::Launch::start:
        if (!inTray)
            showSettings();
        co_await start(false);
        break;
    case LaunchDecision::Launch::showSettingsAndStart:
        co_await sleepUnlessCancelled(*m_services.clock, 400ms);
        if (!self)
            co_return;
        self->showSettings();
        co_await self->start(false);
        break;
    }
}

Task<> AppModel::start(bool requestMicrophonePermission)
{
    if (!m_startTask) {
        m_hud->observePhase();
        m_startTask = m_coordinator->start(requestMicrophonePermission);
    }
    const Task<> running = *m_startTask;
    co_await running;
}

void AppModel::prepareSelectedSpeechModelFromSetup(bool selectionChanged)
{
    switch (LaunchDecision::onSpeechConfirmed(hasStarted(), selectionChanged, m_coordinator->modelState())) {
    case LaunchDecision::Confirmation::start:
        std::ignore = start(false);
        break;
    case LaunchDecision::Confirmation::reloadModel:
        std::ignore = m_coordinator->reloadModel();
        break;
    case LaunchDecision::Confirmation::nothing:
        break;
    }
}

void AppModel::becameActive()
{
    m_permissions->refresh();
}

void AppModel::terminate()
{
    m_coordinator->stop();
    m_hud->stop();
}

void AppModel::showSettings()
{
    m_settingsWindow->show();
}

void AppModel::showSetupAssistant()
{
    setupAssistantWindow().show();
}

void AppModel::activate()
{
    if (m_settings->needsOnboarding())
        showSetupAssistant();
    else
        showSettings();
}

void AppModel::checkForUpdates()
{
    if (!m_updates->canCheck()) {
        if (m_updateDialog)
            m_updateDialog->raise();
        return;
    }
    m_updateDialog = new UpdateDialog(*m_updates, m_services.openURL);
    m_updateDialog->show();
    m_updateDialog->check();
}

void AppModel::requestPermission(platform::Permission permission)
{
    platform::requestPermission(permission, *m_services.permissionChecks,
                                [this](platform::Permission missing, const QString& remedy) {
                                    if (m_permissionHelp && m_permissionHelp->permission() != missing)
                                        delete m_permissionHelp;
                                    if (!m_permissionHelp)
                                        m_permissionHelp = new PermissionHelpDialog(missing, remedy, m_services.openURL);
                                    bringToFront(m_permissionHelp);
                                });
    m_permissions->refresh();
}

void AppModel::copyLastDictation()
{
    if (const std::optional<TranscriptRecord> record = m_coordinator->history().mostRecent())
        std::ignore = m_coordinator->history().copyToClipboard(*record);
}

bool AppModel::showTray()
{
    if (!m_services.trayAvailable || !m_services.trayAvailable())
        return false;
    auto inputs = [this] {
        MenuInputs in;
        in.phase = m_coordinator->phase();
        in.modelState = m_coordinator->modelState();
        in.isReadyForDictation = m_coordinator->isReadyForDictation();
        in.allPermissionsGranted = m_permissions->allGranted();
        for (const platform::Permission permission : m_permissions->missing())
            in.missingPermissionTitles.append(platform::title(permission));
        in.needsOnboarding = m_settings->needsOnboarding();
        in.hotkeyMode = m_settings->hotkeyMode();
        in.shortcutName = m_settings->binding().displayName;
        if (const std::optional<TranscriptRecord> record = m_coordinator->history().mostRecent())
            in.mostRecentText = record->text;
        in.canCheckForUpdates = m_updates->canCheck();
        return in;
    };
    auto perform = [this](TrayItem::Action action) {
        switch (action) {
        case TrayItem::Action::showSetupOrSettings:
            m_settings->needsOnboarding() ? showSetupAssistant() : showSettings();
            break;
        case TrayItem::Action::copyLastDictation:
            copyLastDictation();
            break;
        case TrayItem::Action::checkForUpdates:
            checkForUpdates();
            break;
        case TrayItem::Action::finishSetup:
            showSetupAssistant();
            break;
        case TrayItem::Action::settings:
            showSettings();
            break;
        case TrayItem::Action::quit:
            QApplication::quit();
            break;
        case TrayItem::Action::none:
            break;
        }
    };
    m_tray = std::make_unique<TrayItem>(inputs, perform);
    TrayItem* tray = m_tray.get();
    for (auto signal : {&DictationCoordinator::phaseChanged, &DictationCoordinator::modelStateChanged})
        connect(m_coordinator.get(), signal, tray, &TrayItem::refresh);
    connect(&m_coordinator->history(), &TranscriptHistory::recordsChanged, tray, &TrayItem::refresh);
    connect(m_permissions.get(), &platform::PermissionStatus::grantsChanged, tray, &TrayItem::refresh);
    connect(m_updates.get(), &UpdateController::canCheckChanged, tray, &TrayItem::refresh);
    for (auto signal : {&KestruneSettings::onboardingVersionChanged, &KestruneSettings::bindingChanged,
                        &KestruneSettings::hotkeyModeChanged})
        connect(m_settings.get(), signal, tray, &TrayItem::refresh);
    tray->show();
    return true;
}

} // namespace kestrune
