#include "cli/Dispatcher.h"

#include "cli/Arguments.h"
#include "cli/CleanCommand.h"
#include "cli/Command.h"
#include "cli/Console.h"
#include "cli/DebugCommand.h"
#include "cli/DoctorCommand.h"
#include "cli/HotkeyCommand.h"
#include "cli/ModelsCommand.h"
#include "cli/PasteCommand.h"
#include "cli/RecordCommand.h"
#include "cli/ReplayCommand.h"
#include "cli/TextCommands.h"
#include "cli/TranscribeCommand.h"
#include "cli/VoiceCommand.h"

#include "core/Error.h"
#include "core/Version.h"

#include <vector>

namespace kestrune::cli {

namespace {

const std::vector<Command>& commands()
{
    static const std::vector<Command> all{textCommands(), transcribeCommand(), cleanCommand(),
                                          modelsCommands(), replayCommand(), voiceCommands(), debugCommands(),
                                          recordCommand(), hotkeyCommand(), pasteCommand(),
                                          doctorCommand()};
    return all;
}

QString usage()
{
    QList<HelpRow> rows;
    for (const Command& command : commands())
        rows += command.help;
    rows.append({QStringLiteral("--help"), QStringLiteral("show this text")});
    rows.append({QStringLiteral("--version"), QStringLiteral("print the version")});
    return QStringLiteral("Usage: kestrune-cli COMMAND [ARGS...]\n\nCommands:\n")
        + helpColumns(rows) + QStringLiteral("\nRun 'kestrune-cli COMMAND --help' for the options of a command.\n");
}

int runCommand(const QStringList& arguments)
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
    const Command* command = findNamed(commands(), name);
    if (!command)
        throw CommandError::usage(QStringLiteral("unknown command '%1'").arg(name));
    return command->run(arguments.mid(1));
}

} // namespace

int runCommandLine(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        writeError(usage());
        return 2;
    }
    try {
        return runCommand(arguments);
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
    } catch (const std::exception& error) {
        writeError(QStringLiteral("kestrune-cli: %1\n").arg(QString::fromUtf8(error.what())));
        return 1;
    }
}

} // namespace kestrune::cli
