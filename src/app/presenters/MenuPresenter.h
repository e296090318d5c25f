#pragma once

#include "core/dictation/DictationPhase.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/hotkey/HotkeyMode.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kestrune {

// What the tray icon and its menu are derived from, read fresh on every change.
struct MenuInputs {
    DictationPhase phase;
    SpeechModelLoadState modelState = SpeechModelLoadState::idle();
    bool isReadyForDictation = false;
    bool allPermissionsGranted = false;
    // Titles of the missing permissions, in their fixed order.
    QStringList missingPermissionTitles;
    bool needsOnboarding = false;
    HotkeyMode hotkeyMode = HotkeyMode::hybrid;
    QString shortcutName;
    // Text of the most recent history record, when there is one.
    std::optional<QString> mostRecentText;
    bool canCheckForUpdates = true;
};

// The tray icon's symbol and its spoken label (also its tooltip).
class MenuBarIconPresenter {
public:
    explicit MenuBarIconPresenter(MenuInputs inputs) : m_in(std::move(inputs)) {}

    QString symbol() const;
    QString accessibilityLabel() const;
    QString readinessAccessibilityLabel() const;
    QString modelAccessibilityLabel() const;

private:
    MenuInputs m_in;
};

// The tray menu: its status line and its items, top to bottom.
class MenuContentPresenter {
public:
    enum class Action { none, showSetupOrSettings, copyLastDictation, checkForUpdates, finishSetup, settings, quit };
    struct Item {
        enum class Kind { text, separator, button };
        Kind kind = Kind::text;
        QString title;
        bool enabled = true;
        Action action = Action::none;
        // A key sequence in portable text ("Ctrl+Shift+C"), empty for none.
        QString shortcut;
        static Item text(QString title) { return {Kind::text, std::move(title), false, Action::none, {}}; }
        static Item separator() { return {Kind::separator, {}, false, Action::none, {}}; }
        static Item button(QString title, Action action, bool enabled = true, QString shortcut = {})
        {
            return {Kind::button, std::move(title), enabled, action, std::move(shortcut)};
        }
        friend bool operator==(const Item&, const Item&) = default;
    };

    explicit MenuContentPresenter(MenuInputs inputs) : m_in(std::move(inputs)) {}

    QString statusLine() const;
    std::vector<Item> items() const;

private:
    MenuInputs m_in;
};

} // namespace kestrune
