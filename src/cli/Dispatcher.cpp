#include "cli/Dispatcher.h"

#include "cli/Arguments.h"
#include "cli/CommandGroup.h"
#include "cli/Console.h"
#include "cli/TextCommands.h"

#include "core/Error.h"
#include "core/Version.h"

#include <algorithm>
#include <vector>

namespace kestrune::cli {

namespace {

const std::vector<CommandGroup>& commandGroups()
{
    static const std::vector<CommandGroup> groups{textCommandGroup()};
    return groups;
}

QString usage()
{
    QList<std::pair<QString, QString>> rows;
    for (const CommandGroup& group : commandGroups())
        rows += group.commands;
    rows.append({QStringLiteral("--help"), QStringLiteral("show this text")});
    rows.append({QStringLiteral("--version"), QStringLiteral("print the version")});
    return QStringLiteral("Usage: kestrune-cli COMMAND [ARGS...]\n\nCommands:\n") + helpColumns(rows)
        + QStringLiteral("\nRun 'kestrune-cli COMMAND --help' for the options of a command.\n");
}

int runGroup(const QStringList& arguments)
{
    const QString& name = arguments.first();
    if (name == u"--help" || name == u"-h") {
        writeOut(usage());
        return 0;
    }
    if (name == u"--version") {
        writeOut(QStringLiteral("kestrune-cli %1\n").arg(QString::fromUtf8(versionString())));
        return 0;
    }
    const auto& groups = commandGroups();
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const CommandGroup& g) { return g.name == name; });
    if (group == groups.end())
        throw CommandError::usage(QStringLiteral("unknown command '%1'").arg(name));
    return group->run(arguments.mid(1));
}

} // namespace

QString helpColumns(const QList<std::pair<QString, QString>>& rows)
{
    qsizetype width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    QString text;
    for (const auto& [synopsis, description] : rows)
        text += QStringLiteral("  %1  %2\n").arg(synopsis, -width).arg(description);
    return text;
}

int runCommandLine(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        writeError(usage());
        return 2;
    }
    try {
        return runGroup(arguments);
    } catch (const CommandError& error) {
        writeError(QStringLiteral("kestrune-cli: %1\n").arg(error.message()));
        if (error.kind() == CommandError::Kind::usage) {
            writeError(QStringLiteral("Run 'kestrune-cli --help' for usage.\n"));
            return 2;
        }
        return 1;
    } catch (const Error& error) {
        writeError(error.description() + u'\n');
        return 1;
    }
}

} // namespace kestrune::cli
