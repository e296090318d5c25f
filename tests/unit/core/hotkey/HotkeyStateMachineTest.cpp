#include "core/hotkey/HotkeyStateMachine.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrune;

namespace {

constexpr double threshold = 0.25;
using enum DictationCommand;

struct Step {
    HotkeyEdge edge;
    DictationCommand command;
    bool recordingAfter;
};

void run(HotkeyStateMachine& machine, const std::vector<Step>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(machine.handle(steps[i].edge), steps[i].command) << "step " << i;
        EXPECT_EQ(machine.isRecording(), steps[i].recordingAfter) << "step " << i;
    }
}

HotkeyEdge down(double t) { return HotkeyEdge::down(t); }
HotkeyEdge up(double t) { return HotkeyEdge::up(t); }

} // namespace

TEST(HotkeyMode, RawValuesNamesAndOrder)
{
    const auto& all = HotkeyMode::allCases();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], HotkeyMode::hybrid);
    EXPECT_EQ(all[1], HotkeyMode::holdOnly);
    EXPECT_EQ(all[2], HotkeyMode::toggleOnly);
    EXPECT_EQ(HotkeyMode(HotkeyMode::hybrid).displayName(), "Hold or tap (recommended)");
    EXPECT_EQ(HotkeyMode(HotkeyMode::holdOnly).displayName(), "Hold to talk");
    EXPECT_EQ(HotkeyMode(HotkeyMode::toggleOnly).displayName(), "Tap to toggle");
    for (HotkeyMode mode : all)
        EXPECT_EQ(HotkeyMode::fromRawValue(mode.rawValue()), mode);
    EXPECT_EQ(HotkeyMode(HotkeyMode::holdOnly).rawValue(), "holdOnly");
    for (const char* other : {"", "Hybrid", "hold", "toggleonly", " hybrid"})
        EXPECT_EQ(HotkeyMode::fromRawValue(QString::fromUtf8(other)), std::nullopt) << other;
}

TEST(HotkeyEdge, EqualityUsesCaseAndTimestamp)
{
    EXPECT_EQ(down(1.0), down(1.0));
    EXPECT_NE(down(1.0), up(1.0));
    EXPECT_NE(down(1.0), down(1.5));
}

TEST(HotkeyStateMachine, HybridQuickTapLatchesAndNextDownStops)
{
    HotkeyStateMachine machine(HotkeyMode::hybrid, threshold);
    run(machine, {{down(10.00), start, true},
                  {up(10.10), none, true},
                  {down(12.00), stop, false},
                  {up(12.05), none, false},
                  // Back in idle: a new press starts again.
                  {down(13.00), start, true}});
}

TEST(HotkeyStateMachine, HybridHoldAtOrAboveThresholdStops)
{
    for (double release : {10.25, 11.50}) {
        HotkeyStateMachine machine(HotkeyMode::hybrid, threshold);
        run(machine, {{down(10.00), start, true}, {up(release), stop, false}});
    }
}

TEST(HotkeyStateMachine, HybridNotANumberDifferenceCountsAsHold)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (auto [pressed, released] : {std::pair{nan, 10.0}, {10.0, nan}, {inf, inf}}) {
        HotkeyStateMachine machine(HotkeyMode::hybrid, threshold);
        run(machine, {{down(pressed), start, true}, {up(released), stop, false}});
    }
}

TEST(HotkeyStateMachine, HybridIgnoresRepeatedDownWhileHolding)
{
    HotkeyStateMachine machine(HotkeyMode::hybrid, threshold);
    // The hold is measured from the first down edge.
    run(machine, {{down(10.00), start, true}, {down(10.20), none, true}, {up(10.30), stop, false}});
}

TEST(HotkeyStateMachine, HoldOnlyStopsOnAnyRelease)
{
    HotkeyStateMachine machine(HotkeyMode::holdOnly, threshold);
    run(machine, {{down(10.00), start, true},
                  {down(10.01), none, true},
                  {up(10.02), stop, false},
                  {up(10.03), none, false}});
}

TEST(HotkeyStateMachine, ToggleOnlyTogglesOnDownEdges)
{
    HotkeyStateMachine machine(HotkeyMode::toggleOnly, threshold);
    run(machine, {{down(1), start, true}, {up(2), none, true}, {down(3), stop, false}, {up(4), none, false}});
    // Repeated down edges toggle again.
    run(machine, {{down(5), start, true}, {down(6), stop, false}, {down(7), start, true}});
}

TEST(HotkeyStateMachine, UpInIdleDoesNothingInEveryMode)
{
    for (HotkeyMode mode : HotkeyMode::allCases()) {
        HotkeyStateMachine machine(mode, threshold);
        run(machine, {{up(1.0), none, false}});
    }
}

TEST(HotkeyStateMachine, ResetForgetsTheHeldPress)
{
    HotkeyStateMachine machine(HotkeyMode::hybrid, threshold);
    run(machine, {{down(10.00), start, true}});
    machine.reset();
    EXPECT_FALSE(machine.isRecording());
    run(machine, {{up(10.50), none, false}, {down(11.00), start, true}});
}

TEST(HotkeyStateMachine, ModeChangeKeepsState)
{
    HotkeyStateMachine machine(HotkeyMode::hybrid, threshold);
    run(machine, {{down(10.00), start, true}, {up(10.10), none, true}});
    machine.setMode(HotkeyMode::toggleOnly);
    EXPECT_EQ(machine.mode(), HotkeyMode::toggleOnly);
    EXPECT_TRUE(machine.isRecording());
    run(machine, {{down(11.00), stop, false}, {up(11.10), none, false}});
}

TEST(HotkeyStateMachine, StatesForeignToTheNewModeAnswerNoneUntilReset)
{
    // Latched under hold-only: nothing moves.
    HotkeyStateMachine holdOnly(HotkeyMode::hybrid, threshold);
    run(holdOnly, {{down(1.0), start, true}, {up(1.1), none, true}});
    holdOnly.setMode(HotkeyMode::holdOnly);
    EXPECT_FALSE(holdOnly.isStateReachableInMode());
    run(holdOnly, {{down(2.0), none, true}, {up(2.1), none, true}});
    holdOnly.reset();
    run(holdOnly, {{down(3.0), start, true}, {up(3.1), stop, false}});

    // Holding under toggle-only: nothing moves.
    HotkeyStateMachine toggleOnly(HotkeyMode::hybrid, threshold);
    run(toggleOnly, {{down(1.0), start, true}});
    toggleOnly.setMode(HotkeyMode::toggleOnly);
    EXPECT_FALSE(toggleOnly.isStateReachableInMode());
    run(toggleOnly, {{up(1.5), none, true}, {down(2.0), none, true}});

    // Ending-awaiting-up under toggle-only and hold-only: nothing moves.
    for (HotkeyMode mode : {HotkeyMode::toggleOnly, HotkeyMode::holdOnly}) {
        HotkeyStateMachine ending(HotkeyMode::hybrid, threshold);
        run(ending, {{down(1.0), start, true}, {up(1.1), none, true}, {down(2.0), stop, false}});
        ending.setMode(mode);
        EXPECT_FALSE(ending.isStateReachableInMode());
        run(ending, {{up(2.1), none, false}, {down(3.0), none, false}});
    }
}

TEST(HotkeyStateMachine, StatesEveryModeEnters)
{
    const std::vector<Step> toLatched{{down(1.0), start, true}, {up(1.1), none, true}};
    const struct {
        std::vector<Step> steps;
        HotkeyMode mode;
        bool reachable;
    } cases[] = {
        {{}, HotkeyMode::holdOnly, true},
        {{}, HotkeyMode::toggleOnly, true},
        {{{down(1.0), start, true}}, HotkeyMode::holdOnly, true},
        {toLatched, HotkeyMode::toggleOnly, true},
        {toLatched, HotkeyMode::hybrid, true},
        {toLatched, HotkeyMode::holdOnly, false},
    };
    for (const auto& c : cases) {
        HotkeyStateMachine machine(HotkeyMode::hybrid, threshold);
        run(machine, c.steps);
        machine.setMode(c.mode);
        EXPECT_EQ(machine.isStateReachableInMode(), c.reachable) << c.mode.rawValue().toStdString();
    }
}

TEST(HotkeyStateMachine, KeepsItsThreshold)
{
    const HotkeyStateMachine machine(HotkeyMode::holdOnly, 0.4);
    EXPECT_EQ(machine.tapThreshold(), 0.4);
    EXPECT_EQ(machine.mode(), HotkeyMode::holdOnly);
    EXPECT_FALSE(machine.isRecording());
}
