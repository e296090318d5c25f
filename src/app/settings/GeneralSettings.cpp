#include "app/settings/GeneralSettings.h"

#include "app/desktop/Autostart.h"
#include "app/look/Widgets.h"
#include "app/presenters/SettingsTexts.h"
#include "app/presenters/TerminalClassesField.h"
#include "app/updates/UpdateController.h"
#include "core/settings/KestruneSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

GeneralSettings::GeneralSettings(KestruneSettings& settings, UpdateController& updates, const Autostart& autostart,
                                 QString executable, Actions actions, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_updates(updates), m_autostart(autostart),
      m_executable(std::move(executable)), m_actions(std::move(actions))
{
    auto* page = new FormPage(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);

    FormSection* shortcut = page->addSection();
    m_hotkey = new QComboBox;
    for (const HotkeyBinding& binding : HotkeyBinding::presets())
        m_hotkey->addItem(binding.displayName, int(binding.id()));
    m_behavior = new QComboBox;
    for (const HotkeyMode mode : HotkeyMode::allCases())
        m_behavior->addItem(mode.displayName(), mode.rawValue());
    shortcut->addRow(QStringLiteral("Hotkey"), m_hotkey);
    shortcut->addRow(QStringLiteral("Behavior"), m_behavior);
    m_hint = shortcut->setFooter({});

    FormSection* sounds = page->addSection();
    m_sounds = new QCheckBox(QStringLiteral("Play a sound when dictation starts and ends"));
    sounds->addRow(m_sounds);
    m_autostartBox = new QCheckBox(QStringLiteral("Start Kestrune when you log in"));
    sounds->addRow(m_autostartBox);

    FormSection* pasting = page->addSection();
    m_terminalClasses = new QLineEdit;
    m_terminalClasses->setPlaceholderText(TerminalClassesField::placeholder());
    m_terminalClasses->setAccessibleName(TerminalClassesField::label());
    pasting->addRow(TerminalClassesField::label(), m_terminalClasses);
    pasting->setFooter(TerminalClassesField::note());

    FormSection* setup = page->addSection(QStringLiteral("Setup"));
    auto* runSetup = new QPushButton(QStringLiteral("Run Setup Assistant…"));
    auto* setupRow = new QHBoxLayout;
    setupRow->addWidget(runSetup);
    setupRow->addStretch(1);
    setup->addLayoutRow(setupRow);
    setup->addRow(makeNote(QStringLiteral("Choose a speech model, shortcut, and review the permissions Kestrune needs."),
                           nullptr));

    FormSection* updatesSection = page->addSection(QStringLiteral("Updates"));
    m_automaticUpdates = new QCheckBox(QStringLiteral("Automatically check for updates"));
    updatesSection->addRow(m_automaticUpdates);
    auto* versionRow = new QHBoxLayout;
    m_version = new QLabel;
    setTone(m_version, Tone::secondary);
    m_checkUpdates = new QPushButton(QStringLiteral("Check for Updates…"));
    versionRow->addWidget(m_version);
    versionRow->addStretch(1);
    versionRow->addWidget(m_checkUpdates);
    updatesSection->addLayoutRow(versionRow);
    m_updatesFooter = updatesSection->setFooter({});
    page->finish();

    refresh();
    refreshUpdates();

    connect(m_hotkey, &QComboBox::activated, this, [this](int index) {
        m_settings.setBinding(HotkeyBinding::presets()[std::size_t(index)]);
    });
    connect(m_behavior, &QComboBox::activated, this,
            [this](int index) { m_settings.setHotkeyMode(HotkeyMode::allCases()[std::size_t(index)]); });
    for (auto signal : {&KestruneSettings::bindingChanged, &KestruneSettings::hotkeyModeChanged})
        connect(&m_settings, signal, this, &GeneralSettings::refresh);
    connect(m_sounds, &QCheckBox::toggled, &m_settings, &KestruneSettings::setPlayFeedbackSounds);
    connect(&m_settings, &KestruneSettings::playFeedbackSoundsChanged, this, &GeneralSettings::refresh);
    connect(m_autostartBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_autostart.setEnabled(on, m_executable))
            m_autostartBox->setChecked(m_autostart.isEnabled());
    });
    connect(m_terminalClasses, &QLineEdit::editingFinished, this, [this] {
        m_settings.setTerminalWindowClasses(TerminalClassesField::parse(m_terminalClasses->text()));
        m_terminalClasses->setText(TerminalClassesField::format(m_settings.terminalWindowClasses()));
    });
    connect(&m_settings, &KestruneSettings::terminalWindowClassesChanged, this, &GeneralSettings::refresh);
    connect(runSetup, &QPushButton::clicked, this, [this] {
        if (m_actions.showSetupAssistant)
            m_actions.showSetupAssistant();
    });
    connect(m_automaticUpdates, &QCheckBox::toggled, &m_updates, &UpdateController::setAutomaticallyChecks);
    connect(m_checkUpdates, &QPushButton::clicked, this, [this] {
        if (m_actions.checkForUpdates)
            m_actions.checkForUpdates();
    });
    for (auto signal : {&UpdateController::canCheckChanged, &UpdateController::lastCheckDateChanged,
                        &UpdateController::automaticallyChecksChanged})
        connect(&m_updates, signal, this, &GeneralSettings::refreshUpdates);
}

void GeneralSettings::refresh()
{
    const auto& presets = HotkeyBinding::presets();
    const auto binding = std::ranges::find(presets, m_settings.binding().id(), &HotkeyBinding::id);
    if (binding != presets.end())
        m_hotkey->setCurrentIndex(int(binding - presets.begin()));
    m_behavior->setCurrentIndex(int(HotkeyModeCase(m_settings.hotkeyMode())));
    m_hint->setText(SettingsTexts::behaviorHint(m_settings.hotkeyMode(), m_settings.binding().displayName));
    const QSignalBlocker blockSounds(m_sounds);
    m_sounds->setChecked(m_settings.playFeedbackSounds());
    const QSignalBlocker blockAutostart(m_autostartBox);
    m_autostartBox->setChecked(m_autostart.isEnabled());
    // What the user is typing is kept until the field is left.
    if (!m_terminalClasses->hasFocus())
        m_terminalClasses->setText(TerminalClassesField::format(m_settings.terminalWindowClasses()));
}

void GeneralSettings::refreshUpdates()
{
    const QSignalBlocker block(m_automaticUpdates);
    m_automaticUpdates->setChecked(m_updates.automaticallyChecks());
    m_version->setText(QStringLiteral("Kestrune ") + m_updates.currentVersion());
    m_checkUpdates->setEnabled(m_updates.canCheck());
    m_updatesFooter->setText(SettingsTexts::updatesFooter(m_updates.lastCheckDescription()));
}

} // namespace kestrune
