#pragma once

#include "cli/Arguments.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace kestrune::cli {

// One synopsis and what it does, as the help texts list commands.
using HelpRow = std::pair<QString, QString>;

// A first word of the command line ("text", later "transcribe"…).
struct Command {
    QString name;
    // Its lines in the overall help.
    QList<HelpRow> help;
    // Runs it with the arguments after its name; returns the exit status. Throws CommandError for
    // wrong usage or a failure.
    std::function<int(const QStringList& arguments)> run;
};

// A second word under a group ("text correct").
struct Subcommand {
    QString name;
    QString synopsis; // without the program name: "text correct --term T [TEXT]"
    QString description;
    QList<Arguments::Option> options;
    std::function<int(const Arguments& arguments)> run;
};

// A command made of sub-commands; "--help" after the group or after a sub-command shows its
// usage, followed by `notes` for the group.
Command commandGroup(const QString& name, std::vector<Subcommand> subcommands,
                     const QString& notes);

// The rows laid out in two aligned columns.
QString helpColumns(const QList<HelpRow>& rows);

// The entry called `name`, or null.
template <typename Named>
const Named* findNamed(const std::vector<Named>& entries, const QString& name)
{
    for (const Named& entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace kestrune::cli
