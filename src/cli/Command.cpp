#include "cli/Command.h"

#include "cli/Console.h"

#include <algorithm>
#include <memory>

namespace kestrune::cli {

QString helpColumns(const QList<HelpRow>& rows)
{
    // A synopsis too long for the column gets a line of its own, its description indented below.
    constexpr qsizetype widest = 48;
    qsizetype width = 0;
    for (const auto& row : rows) {
        if (row.first.size() <= widest)
            width = std::max(width, row.first.size());
    }
    QString text;
    for (const auto& [synopsis, description] : rows) {
        if (synopsis.size() <= widest)
            text += QStringLiteral("  %1  %2\n").arg(synopsis, -width).arg(description);
        else
            text += QStringLiteral("  %1\n  %2  %3\n").arg(synopsis, QString(width, u' '), description);
    }
    return text;
}

Command commandGroup(const QString& name, std::vector<Subcommand> subcommands,
                     const QString& notes)
{
    QList<HelpRow> help;
    for (const Subcommand& subcommand : subcommands)
        help.append({subcommand.synopsis, subcommand.description});
    const QString usage = QStringLiteral("Usage: kestrune-cli %1 COMMAND [ARGS...]\n\nCommands:\n")
                              .arg(name)
        + helpColumns(help) + notes;

    auto shared = std::make_shared<const std::vector<Subcommand>>(std::move(subcommands));
    auto run = [name, usage, shared](const QStringList& arguments) {
        if (arguments.isEmpty())
            throw CommandError::usage(QStringLiteral("'%1' needs a command").arg(name));
        if (arguments.first() == u"--help" || arguments.first() == u"-h") {
            writeOut(usage);
            return 0;
        }
        const Subcommand* subcommand = findNamed(*shared, arguments.first());
        if (!subcommand)
            throw CommandError::usage(
                QStringLiteral("unknown command '%1 %2'").arg(name, arguments.first()));

        const Arguments parsed(arguments.mid(1), subcommand->options);
        if (parsed.helpRequested()) {
            writeOut(QStringLiteral("Usage: kestrune-cli %1\n%2\n")
                         .arg(subcommand->synopsis, subcommand->description));
            return 0;
        }
        return subcommand->run(parsed);
    };
    return {name, help, run};
}

} // namespace kestrune::cli
