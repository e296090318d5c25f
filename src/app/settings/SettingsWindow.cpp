#include "app/settings/SettingsWindow.h"

#include "app/look/Palette.h"
#include "app/look/Symbols.h"
#include "app/look/Widgets.h"
#include "app/look/Windows.h"
#include "app/presenters/SettingsTexts.h"
#include "app/settings/GeneralSettings.h"
#include "app/settings/HistoryView.h"
#include "app/settings/PermissionsSettings.h"
#include "app/settings/SpeechSettings.h"
#include "app/shell/AppContext.h"
#include "core/dictation/DictationCoordinator.h"

#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kestrune {

SettingsWindowController::SettingsWindowController(AppContext& context, QObject* parent)
    : QObject(parent), m_context(context)
{
}

SettingsWindowController::~SettingsWindowController()
{
    delete m_window;
}

void SettingsWindowController::show()
{
    if (!m_window) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("KestruneSettings"));
        window->setWindowTitle(QStringLiteral("Kestrune Settings"));
        window->setWindowIcon(Symbols::applicationIcon());
        window->setMinimumSize(660, 460);
        window->resize(660, 560);
        m_tabs = new QTabWidget(window);
        m_tabs->setDocumentMode(true);
        const QColor iconColor = window->palette().color(QPalette::WindowText);
        m_tabs->addTab(new SpeechSettings(m_context), Symbols::icon(QStringLiteral("waveform"), iconColor),
                       QStringLiteral("Speech"));
        m_tabs->addTab(new GeneralSettings(m_context.settings, m_context.updates, m_context.autostart,
                                           m_context.executable,
                                           {m_context.showSetupAssistant, m_context.checkForUpdates}),
                       Symbols::icon(QStringLiteral("keyboard"), iconColor), QStringLiteral("General"));
        m_tabs->addTab(new HistoryView(m_context.coordinator.history(), m_context.applicationName),
                       Symbols::icon(QStringLiteral("clock.arrow.circlepath"), iconColor), QStringLiteral("History"));
        auto* permissions = new FormPage;
        permissions->addWidget(new PermissionsSettings(m_context.permissions, m_context.requestPermission,
                                                       SettingsTexts::permissionsFooter()));
        permissions->finish();
        m_tabs->addTab(permissions, Symbols::icon(QStringLiteral("lock.shield"), iconColor),
                       QStringLiteral("Permissions"));
        fillWindow(window, m_tabs);
        m_window = window;
    }
    bringToFront(m_window);
}

void SettingsWindowController::showTab(Tab tab)
{
    show();
    m_tabs->setCurrentIndex(int(tab));
}

} // namespace kestrune
