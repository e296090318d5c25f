#include "platform/hotkey/DBusHotkeySource.h"
#include "platform/hotkey/HotkeyMonitor.h"
#include "platform/hotkey/XInputKeySource.h"
#include "support/Services.h"
#include "support/desktop/DesktopTesting.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

using Kind = HotkeyEdge::Kind;

const QString cli = QStringLiteral(KESTRUNE_BINARY_DIR "/src/cli/kestrune-cli");

class DesktopHotkeyTest : public ::testing::Test {
protected:
    void make(std::unique_ptr<KeyEventSource> keyboard, std::unique_ptr<KeyEventSource> other = nullptr)
    {
        std::vector<std::unique_ptr<KeyEventSource>> keyboards;
        keyboards.push_back(std::move(keyboard));
        std::vector<std::unique_ptr<KeyEventSource>> others;
        if (other)
            others.push_back(std::move(other));
        monitor = std::make_unique<HotkeyMonitor>(HotkeyBinding::rightControlKey(), std::move(keyboards),
                                                  std::move(others));
        monitor->setOnEdge([this](const HotkeyEdge& edge) { kinds.push_back(edge.kind); });
        monitor->start();
    }

    bool waitForEdges(std::size_t count)
    {
        return test::waitFor([&] { return kinds.size() >= count; }, std::chrono::seconds(5));
    }

    std::unique_ptr<HotkeyMonitor> monitor;
    std::vector<Kind> kinds;
};

TEST_F(DesktopHotkeyTest, RightCtrlThroughXInputWithAndWithoutShift)
{
    KESTRUNE_REQUIRE_SERVICE(test::displayAvailable(), "The test X server");
    make(std::make_unique<XInputKeySource>());
    test::xdotool({"keydown", "Control_L", "keyup", "Control_L"});
    test::xdotool({"keydown", "Control_R", "keyup", "Control_R"});
    ASSERT_TRUE(waitForEdges(2));
    test::xdotool({"keydown", "Shift_L", "keydown", "Control_R", "keyup", "Control_R", "keyup", "Shift_L"});
    ASSERT_TRUE(waitForEdges(4));
    test::pump(std::chrono::milliseconds(200));
    EXPECT_EQ(kinds, (std::vector{Kind::down, Kind::up, Kind::down, Kind::up}));
}

TEST_F(DesktopHotkeyTest, HoldingTheKeyGivesOneDownAndOneUp)
{
    KESTRUNE_REQUIRE_SERVICE(test::displayAvailable(), "The test X server");
    make(std::make_unique<XInputKeySource>());
    test::xdotool({"keydown", "Control_R"});
    // A held key repeats (Ctrl does not on most keymaps; the monitor drops repeats either way).
    test::xdotool({"keydown", "Control_R", "keydown", "Control_R"});
    test::xdotool({"keyup", "Control_R"});
    ASSERT_TRUE(waitForEdges(2));
    test::pump(std::chrono::milliseconds(200));
    EXPECT_EQ(kinds, (std::vector{Kind::down, Kind::up}));
}

TEST_F(DesktopHotkeyTest, TheCommandLinePressesAndReleasesThroughTheSessionBus)
{
    KESTRUNE_REQUIRE_SERVICE(QDBusConnection::sessionBus().isConnected(), "The session bus");
    KESTRUNE_REQUIRE_SERVICE(test::displayAvailable(), "The test X server");
    make(std::make_unique<XInputKeySource>(), std::make_unique<DBusHotkeySource>());
    EXPECT_EQ(test::runProgram(cli, {"hotkey", "down"}).exitCode, 0);
    EXPECT_EQ(test::runProgram(cli, {"hotkey", "up"}).exitCode, 0);
    EXPECT_EQ(test::runProgram(cli, {"hotkey", "toggle"}).exitCode, 0);
    ASSERT_TRUE(waitForEdges(4));
    EXPECT_EQ(kinds, (std::vector{Kind::down, Kind::up, Kind::down, Kind::up}));

    monitor->stop();
    const test::ProgramResult absent = test::runProgram(cli, {"hotkey", "down"});
    EXPECT_EQ(absent.exitCode, 1);
    // Other lines (a warning of Qt's, say) may come with it; this one must be there.
    EXPECT_TRUE(absent.errors.contains("kestrune-cli: Kestrune is not running (nothing owns app.kestrune.Kestrune "
                                       "on the session bus)\n"))
        << absent.errors.toStdString();
}

TEST_F(DesktopHotkeyTest, ASecondProgramCannotTakeTheBusName)
{
    KESTRUNE_REQUIRE_SERVICE(QDBusConnection::sessionBus().isConnected(), "The session bus");
    DBusHotkeySource first;
    first.start([](const KeyEvent&) { });
    const test::ProgramResult watch = test::runProgram(QStringLiteral("timeout"), {"1", cli, "hotkey", "watch"});
    EXPECT_TRUE(watch.errors.contains("dbus: another program owns the name app.kestrune.Kestrune on the session bus"))
        << watch.errors.toStdString();
}

TEST_F(DesktopHotkeyTest, UnderTheNameTheProgramHoldsTheMethodsComeAndGoWithoutIt)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    KESTRUNE_REQUIRE_SERVICE(bus.isConnected(), "The session bus");
    ASSERT_TRUE(bus.registerService(DBusHotkeySource::serviceName));
    auto owner = [&bus] { return bus.interface()->serviceOwner(DBusHotkeySource::serviceName).value(); };
    {
        DBusHotkeySource source;
        int presses = 0;
        source.start([&presses](const KeyEvent& event) { presses += event.pressed ? 1 : 0; });
        EXPECT_EQ(test::runProgram(cli, {"hotkey", "toggle"}).exitCode, 0);
        EXPECT_TRUE(test::waitFor([&presses] { return presses == 1; }));
        source.stop();
        EXPECT_EQ(owner(), bus.baseService());
        // Started again under the same name.
        source.start([](const KeyEvent&) { });
    }
    EXPECT_EQ(owner(), bus.baseService());
    EXPECT_NE(test::runProgram(cli, {"hotkey", "toggle"}).exitCode, 0);
    bus.unregisterService(DBusHotkeySource::serviceName);
}

} // namespace
} // namespace kestrune::platform
