#include "platform/insertion/PasteChordRule.h"

namespace kestrune::platform {

const QStringList& builtInTerminalClasses()
{
    static const QStringList classes{
        QStringLiteral("XTerm"), QStringLiteral("UXTerm"), QStringLiteral("URxvt"),
        QStringLiteral("Gnome-terminal"), QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.Console"), QStringLiteral("kgx"), QStringLiteral("org.gnome.Ptyxis"),
        QStringLiteral("konsole"), QStringLiteral("Alacritty"), QStringLiteral("kitty"), QStringLiteral("foot"),
        QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("Terminator"), QStringLiteral("Tilix"), QStringLiteral("Xfce4-terminal"),
        QStringLiteral("Mate-terminal"), QStringLiteral("Lxterminal"), QStringLiteral("qterminal"),
        QStringLiteral("Terminology"), QStringLiteral("St"), QStringLiteral("Sakura"), QStringLiteral("Guake"),
        QStringLiteral("Tilda"), QStringLiteral("Yakuake"),
    };
    return classes;
}

PasteChord pasteChordFor(const std::optional<QString>& windowClass, const QStringList& extraTerminalClasses)
{
    if (!windowClass || windowClass->isEmpty())
        return PasteChord::controlV;
    const bool terminal = builtInTerminalClasses().contains(*windowClass, Qt::CaseInsensitive)
        || extraTerminalClasses.contains(*windowClass, Qt::CaseInsensitive);
    return terminal ? PasteChord::controlShiftV : PasteChord::controlV;
}

} // namespace kestrune::platform
