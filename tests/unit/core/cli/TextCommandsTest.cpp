#include "core/refinement/CleanupPrompt.h"

#include "support/QtPrinters.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

const QString cliPath = QStringLiteral(KESTRUNE_BINARY_DIR "/src/cli/kestrune-cli");

struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

CliRun runCli(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(cliPath, arguments);
    EXPECT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

class KestruneCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(cliPath).isExecutable())
            GTEST_SKIP() << "kestrune-cli is not built here: " << cliPath.toStdString();
    }
};

struct OutputCase {
    QStringList arguments;
    QByteArray input;
    QByteArray expected;
};

TEST_F(KestruneCli, TextCommandsPrintExactBytes)
{
    const OutputCase cases[] = {
        {{"text", "normalize", "(music) Hello   world ♪ la la ♪."}, {}, "Hello world .\n"},
        {{"text", "normalize"}, "First line\n\n  second   line \n", "First line second line\n"},
        {{"text", "normalize"}, "  [BLANK_AUDIO]  \n", ""},
        {{"text", "correct", "--term", "Kestrune"}, "I bought a kestrune\n",
         "I bought a Kestrune\n"},
        {{"text", "correct", "--term", "Zoë", "--term=Straße", "zoe in der STRASSE"}, {},
         "Zoë in der Straße"},
        {{"text", "correct", "--term", "Kestrune", "--", "-kest rune-"}, {}, "-Kestrune-"},
        {{"text", "correct", "--term", "Kestrune"}, "", ""},
        {{"text", "asr-prompt", "--max", "10", "--term", "Alpha", "--term", "Beta"}, {},
         "This recording may mention Alpha.\n"},
        {{"text", "asr-prompt", "--term", "Alpha", "--max=800", "--term", " Zoë "}, {},
         "This recording may mention Alpha and Zoë.\n"},
        {{"text", "asr-prompt", "--max", "6", "--term", "Alpha"}, {}, ""},
        {{"text", "cleanup-instruction"}, {},
         CleanupPrompt::systemInstruction(std::nullopt).toUtf8()},
        {{"text", "cleanup-instruction", "--term", "Kestrune", "--term", "Zoë", "--term", " "}, {},
         CleanupPrompt::systemInstruction(QStringLiteral(u"Kestrune, Zoë")).toUtf8()},
        {{"text", "cleanup-instruction", "--term", "  "}, {},
         CleanupPrompt::systemInstruction(std::nullopt).toUtf8()},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const CliRun run = runCli(c.arguments, c.input);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, c.expected);
        EXPECT_EQ(run.err, QByteArray());
    }
}

TEST_F(KestruneCli, WrongUsageExitsWithTwoAndPrintsNothingOnStdout)
{
    const QStringList cases[] = {
        {},
        {"bogus"},
        {"text"},
        {"text", "bogus"},
        {"text", "correct", "kestrune"},
        {"text", "correct", "--term"},
        {"text", "correct", "--term", "a", "one", "two"},
        {"text", "correct", "--bogus", "x", "--term", "a", "text"},
        {"text", "asr-prompt", "--term", "Alpha"},
        {"text", "asr-prompt", "--max", "-1", "--term", "Alpha"},
        {"text", "asr-prompt", "--max", "ten", "--term", "Alpha"},
        {"text", "asr-prompt", "--max", "5", "--max", "6", "--term", "Alpha"},
        {"text", "cleanup-instruction", "stray"},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const CliRun run = runCli(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, QByteArray());
        EXPECT_FALSE(run.err.isEmpty());
    }
}

TEST_F(KestruneCli, InputThatIsNotUtf8FailsWithoutOutput)
{
    const CliRun run = runCli({"text", "correct", "--term", "Kestrune"}, "kestrune \xff\xfe\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, QByteArray());
    EXPECT_EQ(run.err, "kestrune-cli: standard input is not valid UTF-8\n");
}

TEST_F(KestruneCli, HelpListsTheTextCommands)
{
    for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"text", "--help"}}) {
        const CliRun run = runCli(arguments);
        EXPECT_EQ(run.exitCode, 0);
        for (const char* command : {"text normalize [TEXT]", "text correct --term T",
                                    "text asr-prompt --max N --term T", "text cleanup-instruction"})
            EXPECT_TRUE(run.out.contains(command)) << command;
    }
    const CliRun help = runCli({"text", "correct", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: kestrune-cli text correct --term T"));
}

} // namespace
} // namespace kestrune
