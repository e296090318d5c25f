#include "platform/hotkey/HotkeyMonitor.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t leftCtrl = 29, leftShift = 42, rightCtrl = 97, f13 = 183;

class FakeSource final : public KeyEventSource {
public:
    FakeSource(KeySource kind, bool fails = false) : m_kind(kind), m_fails(fails) { }

    KeySource kind() const override { return m_kind; }
    void start(Listener listener) override
    {
        ++starts;
        if (m_fails)
            throw std::runtime_error("refused");
        m_listener = std::move(listener);
    }
    void stop() override { m_listener = nullptr; }

    bool running() const { return bool(m_listener); }
    void key(std::uint16_t code, bool pressed, bool repeat = false)
    {
        if (m_listener)
            m_listener({m_kind, code, pressed, repeat});
    }
    void shortcut(bool pressed)
    {
        if (m_listener)
            m_listener({m_kind, std::nullopt, pressed, false});
    }

    int starts = 0;

private:
    KeySource m_kind;
    bool m_fails;
    Listener m_listener;
};

class HotkeyMonitorTest : public ::testing::Test {
protected:
    // A monitor over one keyboard source (or the ones given) and the D-Bus source.
    void make(HotkeyBinding binding = HotkeyBinding::rightControlKey(), bool keyboardFails = false,
              bool secondKeyboard = false)
    {
        std::vector<std::unique_ptr<KeyEventSource>> keyboards;
        auto first = std::make_unique<FakeSource>(KeySource::xinput, keyboardFails);
        keyboard = first.get();
        keyboards.push_back(std::move(first));
        if (secondKeyboard) {
            auto second = std::make_unique<FakeSource>(KeySource::evdev);
            fallback = second.get();
            keyboards.push_back(std::move(second));
        }
        std::vector<std::unique_ptr<KeyEventSource>> others;
        auto bus = std::make_unique<FakeSource>(KeySource::dbus);
        dbus = bus.get();
        others.push_back(std::move(bus));
        monitor = std::make_unique<HotkeyMonitor>(binding, std::move(keyboards), std::move(others), clock);
        monitor->setOnEdge([this](const HotkeyEdge& edge) { edges.push_back(edge); });
    }

    ManualClock clock{Seconds(100)};
    std::unique_ptr<HotkeyMonitor> monitor;
    FakeSource* keyboard = nullptr;
    FakeSource* fallback = nullptr;
    FakeSource* dbus = nullptr;
    std::vector<HotkeyEdge> edges;
};

TEST_F(HotkeyMonitorTest, OnlyTheBoundKeyMakesEdgesStampedWithTheClock)
{
    make();
    monitor->start();
    keyboard->key(leftCtrl, true);
    keyboard->key(leftCtrl, false);
    EXPECT_TRUE(edges.empty());
    keyboard->key(rightCtrl, true);
    clock.advance(1.5s);
    keyboard->key(rightCtrl, false);
    EXPECT_EQ(edges, (std::vector{HotkeyEdge::down(100), HotkeyEdge::up(101.5)}));
}

TEST_F(HotkeyMonitorTest, OtherHeldKeysNeitherTriggerNorBlock)
{
    make();
    monitor->start();
    keyboard->key(leftShift, true);
    keyboard->key(rightCtrl, true);
    keyboard->key(rightCtrl, false);
    keyboard->key(leftShift, false);
    EXPECT_EQ(edges, (std::vector{HotkeyEdge::down(100), HotkeyEdge::up(100)}));
}

TEST_F(HotkeyMonitorTest, RepeatsAndSecondPressesAreDroppedAndAReleaseNeedsAPress)
{
    make(HotkeyBinding::f13Key());
    monitor->start();
    keyboard->key(f13, false); // held when the monitor started
    EXPECT_TRUE(edges.empty());
    keyboard->key(f13, true);
    keyboard->key(f13, true, true);
    keyboard->key(f13, true, true);
    keyboard->key(f13, true); // the same press seen again
    keyboard->key(f13, false);
    keyboard->key(f13, false);
    EXPECT_EQ(edges, (std::vector{HotkeyEdge::down(100), HotkeyEdge::up(100)}));
}

TEST_F(HotkeyMonitorTest, ChangingTheBindingWhileHeldEndsThePressAndRestarts)
{
    make();
    monitor->start();
    keyboard->key(rightCtrl, true);
    clock.advance(1s);
    monitor->setBinding(HotkeyBinding::f13Key());
    EXPECT_EQ(edges, (std::vector{HotkeyEdge::down(100), HotkeyEdge::up(101)}));
    EXPECT_EQ(keyboard->starts, 2);
    EXPECT_TRUE(monitor->isRunning());
    keyboard->key(rightCtrl, false);
    EXPECT_EQ(edges.size(), 2u);
    keyboard->key(f13, true);
    EXPECT_EQ(edges.back(), HotkeyEdge::down(101));
}

TEST_F(HotkeyMonitorTest, AnEqualBindingRestartsNothing)
{
    make();
    monitor->start();
    keyboard->key(rightCtrl, true);
    monitor->setBinding(HotkeyBinding::rightControlKey());
    EXPECT_EQ(keyboard->starts, 1);
    EXPECT_EQ(dbus->starts, 1);
    EXPECT_EQ(edges.size(), 1u);
    EXPECT_TRUE(monitor->isDown());
}

TEST_F(HotkeyMonitorTest, ABindingChangeWhileStoppedStartsNothing)
{
    make();
    monitor->setBinding(HotkeyBinding::f13Key());
    EXPECT_EQ(keyboard->starts, 0);
    EXPECT_FALSE(monitor->isRunning());
}

TEST_F(HotkeyMonitorTest, TheBusPressesWhicheverKeyIsBoundAndSharesTheDebounce)
{
    make();
    monitor->start();
    dbus->shortcut(true);
    keyboard->key(rightCtrl, true);
    dbus->shortcut(false);
    keyboard->key(rightCtrl, false);
    EXPECT_EQ(edges, (std::vector{HotkeyEdge::down(100), HotkeyEdge::up(100)}));
}

TEST_F(HotkeyMonitorTest, OnlyTheFirstKeyboardSourceThatStartsRuns)
{
    make(HotkeyBinding::rightControlKey(), /*keyboardFails=*/true, /*secondKeyboard=*/true);
    monitor->start();
    EXPECT_EQ(monitor->runningSources(), (std::vector{KeySource::evdev, KeySource::dbus}));
    EXPECT_EQ(monitor->startFailures(), QStringList{u"xinput: refused"_qs});
    fallback->key(rightCtrl, true);
    EXPECT_EQ(edges.size(), 1u);
}

TEST_F(HotkeyMonitorTest, WithoutAKeyboardStartFailsAndTheBusStillRunsUntilStop)
{
    make(HotkeyBinding::rightControlKey(), /*keyboardFails=*/true);
    try {
        monitor->start();
        FAIL() << "started without a keyboard";
    } catch (const HotkeyMonitorError& error) {
        EXPECT_TRUE(error.description().startsWith(u"Could not listen for the hotkey. "));
    }
    EXPECT_EQ(monitor->runningSources(), std::vector{KeySource::dbus});
    dbus->shortcut(true);
    EXPECT_EQ(edges.size(), 1u);
    monitor->stop();
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_FALSE(dbus->running());
    EXPECT_FALSE(monitor->isDown());
}

TEST_F(HotkeyMonitorTest, StopEmitsNothingAndStartTwiceStartsOnce)
{
    make();
    monitor->start();
    monitor->start();
    EXPECT_EQ(keyboard->starts, 1);
    keyboard->key(rightCtrl, true);
    monitor->stop();
    monitor->stop();
    EXPECT_EQ(edges.size(), 1u);
    EXPECT_FALSE(keyboard->running());
}

} // namespace
} // namespace kestrune::platform
