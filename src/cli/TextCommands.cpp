#include "cli/TextCommands.h"

#include "cli/Arguments.h"
#include "cli/Console.h"

#include "core/refinement/CleanupPrompt.h"
#include "core/refinement/TermDictionary.h"
#include "core/speech/TranscriptNormalization.h"

#include <algorithm>
#include <vector>

namespace kestrune::cli {

namespace {

struct TextCommand {
    QString name;
    QString synopsis;
    QString description;
    QList<Arguments::Option> options;
    int (*run)(const Arguments&);
};

const Arguments::Option termOption{QStringLiteral("term"), true};
const Arguments::Option maxOption{QStringLiteral("max"), false};

// TEXT when given, otherwise all of standard input.
QString inputText(const Arguments& arguments)
{
    const QStringList& positional = arguments.positional();
    if (positional.size() > 1)
        throw CommandError::usage(
            QStringLiteral("expected at most one TEXT (quote a text with spaces), got %1")
                .arg(positional.size()));
    return positional.isEmpty() ? readStandardInput() : positional.first();
}

void requireNoText(const Arguments& arguments)
{
    if (!arguments.positional().isEmpty())
        throw CommandError::usage(
            QStringLiteral("unexpected argument '%1'").arg(arguments.positional().first()));
}

TermDictionary requiredTerms(const Arguments& arguments)
{
    const QStringList terms = arguments.values(QStringLiteral("term"));
    if (terms.isEmpty())
        throw CommandError::usage(QStringLiteral("give at least one --term"));
    return TermDictionary{terms};
}

int normalize(const Arguments& arguments)
{
    // A normalised transcript is one line; an empty one (nothing was said) prints nothing.
    const QString normalized = normalizeTranscript(inputText(arguments));
    if (!normalized.isEmpty())
        writeOut(normalized + u'\n');
    return 0;
}

int correct(const Arguments& arguments)
{
    const TermDictionary dictionary = requiredTerms(arguments);
    // The text keeps its own line ends: nothing is added or taken away.
    writeOut(dictionary.applyCorrections(inputText(arguments)));
    return 0;
}

int asrPrompt(const Arguments& arguments)
{
    requireNoText(arguments);
    if (arguments.values(QStringLiteral("max")).isEmpty())
        throw CommandError::usage(QStringLiteral("give the budget with --max N"));
    const TermDictionary dictionary = requiredTerms(arguments);
    if (const auto prompt = dictionary.asrPrompt(arguments.count(QStringLiteral("max"), 0)))
        writeOut(*prompt + u'\n');
    return 0;
}

int cleanupInstruction(const Arguments& arguments)
{
    requireNoText(arguments);
    const TermDictionary dictionary{arguments.values(QStringLiteral("term"))};
    writeOut(CleanupPrompt::systemInstruction(dictionary.cleanupHint()));
    return 0;
}

const std::vector<TextCommand>& textCommands()
{
    static const std::vector<TextCommand> commands{
        {QStringLiteral("normalize"), QStringLiteral("text normalize [TEXT]"),
         QStringLiteral("TEXT or stdin → normalised transcript"), {}, normalize},
        {QStringLiteral("correct"), QStringLiteral("text correct --term T [--term T …] [TEXT]"),
         QStringLiteral("term-dictionary corrections"), {termOption}, correct},
        {QStringLiteral("asr-prompt"), QStringLiteral("text asr-prompt --max N --term T […]"),
         QStringLiteral("the speech prompt; prints nothing if absent"), {maxOption, termOption},
         asrPrompt},
        {QStringLiteral("cleanup-instruction"),
         QStringLiteral("text cleanup-instruction [--term T …]"),
         QStringLiteral("the cleanup system instruction, exact bytes"), {termOption},
         cleanupInstruction},
    };
    return commands;
}

QList<std::pair<QString, QString>> helpRows()
{
    QList<std::pair<QString, QString>> rows;
    for (const TextCommand& command : textCommands())
        rows.append({command.synopsis, command.description});
    return rows;
}

QString groupUsage()
{
    return QStringLiteral("Usage: kestrune-cli text COMMAND [ARGS...]\n\nCommands:\n")
        + helpColumns(helpRows())
        + QStringLiteral("\nTEXT defaults to standard input. Results go to stdout as UTF-8; "
                         "a line of text ends with one newline,\ncorrected text keeps its own.\n");
}

int runText(const QStringList& arguments)
{
    if (arguments.isEmpty())
        throw CommandError::usage(QStringLiteral("'text' needs a command"));
    const QString& name = arguments.first();
    if (name == u"--help" || name == u"-h") {
        writeOut(groupUsage());
        return 0;
    }
    const auto& commands = textCommands();
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [&](const TextCommand& c) { return c.name == name; });
    if (command == commands.end())
        throw CommandError::usage(QStringLiteral("unknown command 'text %1'").arg(name));

    const Arguments parsed(arguments.mid(1), command->options);
    if (parsed.helpRequested()) {
        writeOut(QStringLiteral("Usage: kestrune-cli %1\n%2\n")
                     .arg(command->synopsis, command->description));
        return 0;
    }
    return command->run(parsed);
}

} // namespace

CommandGroup textCommandGroup()
{
    return {QStringLiteral("text"), helpRows(), runText};
}

} // namespace kestrune::cli
