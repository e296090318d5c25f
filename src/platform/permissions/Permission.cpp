#include "platform/permissions/Permission.h"

namespace kestrune::platform {

QString rawValue(Permission permission)
{
    switch (permission) {
    case Permission::microphone: return QStringLiteral("microphone");
    case Permission::accessibility: return QStringLiteral("accessibility");
    case Permission::inputMonitoring: return QStringLiteral("inputMonitoring");
    }
    return {};
}

QString title(Permission permission)
{
    switch (permission) {
    case Permission::microphone: return QStringLiteral("Microphone");
    case Permission::accessibility: return QStringLiteral("Accessibility");
    case Permission::inputMonitoring: return QStringLiteral("Input Monitoring");
    }
    return {};
}

QString reason(Permission permission)
{
    switch (permission) {
    case Permission::microphone: return QStringLiteral("To record your voice while the hotkey is held.");
    case Permission::accessibility: return QStringLiteral("To paste the transcribed text into the app you're using.");
    case Permission::inputMonitoring: return QStringLiteral("To notice the hotkey while another app is focused.");
    }
    return {};
}

QString settingsAnchor(Permission permission)
{
    switch (permission) {
    case Permission::microphone: return QStringLiteral("Privacy_Microphone");
    case Permission::accessibility: return QStringLiteral("Privacy_Accessibility");
    case Permission::inputMonitoring: return QStringLiteral("Privacy_ListenEvent");
    }
    return {};
}

QString settingsURL(Permission permission)
{
    return QStringLiteral(KESTRUNE_PERMISSIONS_HELP_URL "#") + settingsAnchor(permission);
}

QString remedy(Permission permission)
{
    const QString logOut = QStringLiteral(
        "Some changes, such as joining the input group, apply only after you log out and back in.");
    switch (permission) {
    case Permission::microphone:
        return QStringLiteral(
            "Kestrune records the default input of your sound server (PulseAudio, or PipeWire's "
            "PulseAudio service). Connect a microphone and choose it as the input in your desktop's "
            "sound settings (Settings › Sound › Input). To check the sound server, run: pactl info");
    case Permission::accessibility:
        return QStringLiteral(
            "Kestrune pastes by typing Ctrl+V for you. On X11 the X server does this (its XTEST "
            "extension). Under Wayland Kestrune needs its own virtual keyboard: save the line\n"
            "  KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\", OPTIONS+=\"static_node=uinput\"\n"
            "as /etc/udev/rules.d/60-kestrune-uinput.rules, then run\n"
            "  sudo udevadm control --reload && sudo udevadm trigger --name-match=uinput\n"
            "  sudo usermod -aG input $USER\n") + logOut;
    case Permission::inputMonitoring:
        return QStringLiteral(
            "Kestrune notices the hotkey through the X server (X11), or by reading your keyboards "
            "(/dev/input), which needs the input group:\n"
            "  sudo usermod -aG input $USER\n") + logOut
            + QStringLiteral("\nOr let your desktop watch the key: bind it in the keyboard settings to "
                             "the command \"kestrune-cli hotkey toggle\".");
    }
    return {};
}

} // namespace kestrune::platform
