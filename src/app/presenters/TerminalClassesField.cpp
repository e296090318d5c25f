#include "app/presenters/TerminalClassesField.h"

#include <QRegularExpression>

namespace kestrune {

QString TerminalClassesField::label()
{
    return QStringLiteral("Terminal windows");
}

QString TerminalClassesField::placeholder()
{
    return QStringLiteral("e.g. Eterm, cool-retro-term");
}

QString TerminalClassesField::note()
{
    return QStringLiteral("Kestrune pastes with Ctrl+Shift+V into terminals and with Ctrl+V everywhere else. "
                          "Common terminals are known; add the window class of any other here.");
}

QStringList TerminalClassesField::parse(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QStringList classes;
    for (QString entry : text.split(separators, Qt::SkipEmptyParts)) {
        entry.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
        if (!entry.isEmpty() && !classes.contains(entry, Qt::CaseInsensitive))
            classes.append(entry);
    }
    return classes;
}

QString TerminalClassesField::format(const QStringList& classes)
{
    return classes.join(QStringLiteral(", "));
}

} // namespace kestrune
