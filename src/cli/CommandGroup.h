#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace kestrune::cli {

// One word of the command line ("text") with its sub-commands.
struct CommandGroup {
    QString name;
    // For the overall help, one entry per sub-command: its synopsis and what it does.
    QList<std::pair<QString, QString>> commands;
    // Runs the group with the arguments after its name; returns the exit status. Throws
    // CommandError for wrong usage or a failure.
    std::function<int(const QStringList& arguments)> run;
};

// Two aligned columns, as the help texts show commands.
QString helpColumns(const QList<std::pair<QString, QString>>& rows);

} // namespace kestrune::cli
