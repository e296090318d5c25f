#pragma once

#include "core/async/RunUntilDone.h"

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>

namespace kestrune {

// Runs the built program, as a user's shell would.
inline const QString cliPath = QStringLiteral(KESTRUNE_BINARY_DIR "/src/cli/kestrune-cli");

struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline CliRun runCli(const QStringList& arguments, const QByteArray& input = {}, int timeoutMs = 30000)
{
    QProcess process;
    process.start(cliPath, arguments);
    EXPECT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(timeoutMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// Runs it with `environment` while this thread's event loop keeps going, so that a test server in
// this process can answer it.
inline CliRun runCliWhileServing(const QStringList& arguments, const QProcessEnvironment& environment,
                                 const QByteArray& input = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(cliPath, arguments);
    EXPECT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(runEventLoopUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// A command line that must fail: its exit code and a part of what it writes to stderr.
struct CliFailure {
    QStringList arguments;
    int exitCode;
    QByteArray message;
};

// Runs each; each must fail as given and write nothing to stdout.
inline void expectFailures(std::initializer_list<CliFailure> cases)
{
    for (const CliFailure& c : cases) {
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << c.arguments.join(u' ').toStdString();
    }
}

class KestruneCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(cliPath).isExecutable())
            GTEST_SKIP() << "kestrune-cli is not built here: " << cliPath.toStdString();
    }
};

} // namespace kestrune
