#include "cli/DebugDump.h"

#include <exception>

namespace kestrune::cli {

void requireModelAndAudio(const Arguments& arguments)
{
    if (!arguments.positional().isEmpty())
        throw CommandError::usage(QStringLiteral("unexpected argument '%1'").arg(arguments.positional().first()));
    if (arguments.value(QStringLiteral("model-file")).isEmpty() || arguments.value(QStringLiteral("audio")).isEmpty())
        throw CommandError::usage(QStringLiteral("--model-file and --audio are required"));
}

int runDump(const std::function<void()>& dump)
{
    try {
        dump();
    } catch (const CommandError&) {
        throw;
    } catch (const std::exception& error) {
        throw CommandError::failure(QString::fromUtf8(error.what()));
    }
    return 0;
}

} // namespace kestrune::cli
