#include "app/desktop/Autostart.h"
#include "support/desktop/DesktopTesting.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(Autostart, TheLogInEntryStartsThisProgramAndGoesAwayWhenSwitchedOff)
{
    QTemporaryDir config;
    const Autostart autostart(config.path());
    EXPECT_FALSE(autostart.isEnabled());
    const QString program = QStringLiteral("/opt/My Apps/kestrune");
    ASSERT_TRUE(autostart.setEnabled(true, program));
    EXPECT_TRUE(autostart.isEnabled());
    EXPECT_EQ(autostart.entryPath(), config.filePath(QStringLiteral("autostart/app.kestrune.Kestrune.desktop")));
    QFile entry(autostart.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("\nExec=\"/opt/My Apps/kestrune\"\n"));
    const test::ProgramResult check = test::runProgram(QStringLiteral("desktop-file-validate"), {autostart.entryPath()});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString() << check.errors.toStdString();

    ASSERT_TRUE(autostart.setEnabled(false, program));
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_TRUE(autostart.setEnabled(false, program));
}

TEST(Autostart, AnEntryThatCannotBeWrittenIsReported)
{
    QTemporaryDir config;
    // A file stands where the folder would go.
    QFile blocker(config.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Autostart autostart(config.path());
    EXPECT_FALSE(autostart.setEnabled(true, QStringLiteral("/usr/bin/kestrune")));
    EXPECT_FALSE(autostart.isEnabled());
}

} // namespace
} // namespace kestrune
