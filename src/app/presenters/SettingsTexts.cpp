#include "app/presenters/SettingsTexts.h"

namespace kestrune {

QString SettingsTexts::behaviorHint(HotkeyMode mode, const QString& name)
{
    switch (mode) {
    case HotkeyMode::hybrid:
        return QStringLiteral("Hold %1 and speak, or tap it once to keep recording and tap again to stop.").arg(name);
    case HotkeyMode::holdOnly:
        return QStringLiteral("Hold %1 and speak. Recording ends when you let go.").arg(name);
    case HotkeyMode::toggleOnly:
        return QStringLiteral("Tap %1 to start recording, tap again to stop.").arg(name);
    }
    return {};
}

QString SettingsTexts::shortcutStepHint(HotkeyMode mode, const QString& name)
{
    switch (mode) {
    case HotkeyMode::hybrid:
        return QStringLiteral("Hold %1 while speaking, or tap once to keep recording and tap again to stop.").arg(name);
    case HotkeyMode::holdOnly:
        return QStringLiteral("Hold %1 while speaking. Release it to stop.").arg(name);
    case HotkeyMode::toggleOnly:
        return QStringLiteral("Tap %1 to start, then tap it again to stop.").arg(name);
    }
    return {};
}

QString SettingsTexts::readyInstruction(HotkeyMode mode, const QString& name)
{
    switch (mode) {
    case HotkeyMode::hybrid:
        return QStringLiteral("Hold or tap %1 to dictate").arg(name);
    case HotkeyMode::holdOnly:
        return QStringLiteral("Hold %1 to dictate").arg(name);
    case HotkeyMode::toggleOnly:
        return QStringLiteral("Tap %1 to start and stop").arg(name);
    }
    return {};
}

QString SettingsTexts::updatesFooter(const QString& lastCheckDescription)
{
    return QStringLiteral("Last checked: %1. Kestrune checks its release feed for new versions.").arg(lastCheckDescription);
}

QString SettingsTexts::permissionsFooter()
{
    return QStringLiteral("Some changes, such as joining the input group, apply only after you log out and back in.");
}

} // namespace kestrune
