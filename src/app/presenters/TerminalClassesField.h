#pragma once

#include <QString>
#include <QStringList>

namespace kestrune {

// The General tab's field of window classes that take Ctrl+Shift+V besides the common terminals:
// the classes written one after another, separated by commas or white space.
struct TerminalClassesField {
    static QString label();
    static QString placeholder();
    static QString note();
    // The classes in the order written, without empty entries, control characters or repeats
    // (compared without regard to case).
    static QStringList parse(const QString& text);
    static QString format(const QStringList& classes);
};

} // namespace kestrune
