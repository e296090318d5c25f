#include "cli/TextCommands.h"

#include "cli/Arguments.h"
#include "cli/Console.h"

#include "core/refinement/CleanupPrompt.h"
#include "core/refinement/TermDictionary.h"
#include "core/speech/TranscriptNormalization.h"

namespace kestrune::cli {

namespace {

const Arguments::Option termOption{QStringLiteral("term"), true};
const Arguments::Option maxOption{QStringLiteral("max"), false};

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
    const QString normalized = normalizeTranscript(textOrStandardInput(arguments));
    if (!normalized.isEmpty())
        writeOut(normalized + u'\n');
    return 0;
}

int correct(const Arguments& arguments)
{
    const TermDictionary dictionary = requiredTerms(arguments);
    // The text keeps its own line ends: nothing is added or taken away.
    writeOut(dictionary.applyCorrections(textOrStandardInput(arguments)));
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

} // namespace

Command textCommands()
{
    return commandGroup(
        QStringLiteral("text"),
        {
            {QStringLiteral("normalize"), QStringLiteral("text normalize [TEXT]"),
             QStringLiteral("TEXT or stdin → normalised transcript"), {}, normalize},
            {QStringLiteral("correct"),
             QStringLiteral("text correct --term T [--term T …] [TEXT]"),
             QStringLiteral("term-dictionary corrections"), {termOption}, correct},
            {QStringLiteral("asr-prompt"), QStringLiteral("text asr-prompt --max N --term T […]"),
             QStringLiteral("the speech prompt; prints nothing if absent"),
             {maxOption, termOption}, asrPrompt},
            {QStringLiteral("cleanup-instruction"),
             QStringLiteral("text cleanup-instruction [--term T …]"),
             QStringLiteral("the cleanup system instruction, exact bytes"), {termOption},
             cleanupInstruction},
        },
        QStringLiteral("\nTEXT defaults to standard input. Results go to stdout as UTF-8; a line "
                       "of text ends with one newline,\ncorrected text keeps its own.\n"));
}

} // namespace kestrune::cli
