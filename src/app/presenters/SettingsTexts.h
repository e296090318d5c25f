#pragma once

#include "core/hotkey/HotkeyMode.h"

#include <QString>

namespace kestrune {

// Sentences of the General tab, the Permissions tab and the setup assistant's shortcut and ready
// steps that are built from the shortcut's name and behaviour.
struct SettingsTexts {
    // General tab footer.
    static QString behaviorHint(HotkeyMode mode, const QString& shortcutName);
    // Setup assistant, shortcut step.
    static QString shortcutStepHint(HotkeyMode mode, const QString& shortcutName);
    // Setup assistant, ready step.
    static QString readyInstruction(HotkeyMode mode, const QString& shortcutName);
    // The "Updates" section's footer.
    static QString updatesFooter(const QString& lastCheckDescription);
    static QString permissionsFooter();
};

} // namespace kestrune
