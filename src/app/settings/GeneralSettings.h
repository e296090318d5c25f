#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrune {

class Autostart;
class KestruneSettings;
class UpdateController;

// The General tab: the shortcut and its behaviour, sounds, starting at log-in, the windows that
// take the terminal paste shortcut, the setup assistant and updates.
class GeneralSettings : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> showSetupAssistant;
        std::function<void()> checkForUpdates;
    };

    GeneralSettings(KestruneSettings& settings, UpdateController& updates, const Autostart& autostart,
                    QString executable, Actions actions, QWidget* parent = nullptr);

private:
    void refresh();
    void refreshUpdates();

    KestruneSettings& m_settings;
    UpdateController& m_updates;
    const Autostart& m_autostart;
    QString m_executable;
    Actions m_actions;
    QComboBox* m_hotkey;
    QComboBox* m_behavior;
    QLabel* m_hint;
    QCheckBox* m_sounds;
    QCheckBox* m_autostartBox;
    QLineEdit* m_terminalClasses;
    QCheckBox* m_automaticUpdates;
    QPushButton* m_checkUpdates;
    QLabel* m_version;
    QLabel* m_updatesFooter;
};

} // namespace kestrune
