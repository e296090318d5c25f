#include "app/presenters/MenuPresenter.h"
#include "app/presenters/ModelLoadStatusPresenter.h"
#include "app/presenters/Percentage.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune {
namespace {

using State = SpeechModelLoadState;
using Item = MenuContentPresenter::Item;
using Action = MenuContentPresenter::Action;

TEST(Percentage, RoundsHalvesAwayFromZeroAndClamps)
{
    const struct {
        double progress;
        int expected;
    } cases[] = {
        {0.004, 0},   {0.005, 1}, {0.125, 13}, {0.425, 43}, {0.995, 100}, {1.7, 100}, {-0.2, 0},
        {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0}, {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentage(c.progress), c.expected) << c.progress;
}

MenuInputs readyInputs()
{
    MenuInputs in;
    in.phase = DictationPhase::idle();
    in.modelState = State::ready();
    in.isReadyForDictation = true;
    in.allPermissionsGranted = true;
    in.shortcutName = QStringLiteral("Right Ctrl");
    return in;
}

TEST(MenuBarIcon, SymbolFollowsPhaseThenReadinessThenModel)
{
    const struct {
        DictationPhase phase;
        bool ready;
        State model;
        const char* symbol;
    } cases[] = {
        {DictationPhase::recording(), false, State::failed("x"), "waveform.circle.fill"},
        {DictationPhase::transcribing(), true, State::ready(), "waveform.circle"},
        {DictationPhase::cleaning(), true, State::ready(), "waveform.circle"},
        {DictationPhase::modelLoading(), false, State::loading(), "waveform.circle"},
        {DictationPhase::idle(), true, State::ready(), "waveform"},
        {DictationPhase::insertedRaw(), true, State::ready(), "waveform"},
        {DictationPhase::savedToClipboard(), false, State::downloading(0.5), "waveform.circle"},
        {DictationPhase::idle(), false, State::loading(0.2), "waveform.circle"},
        {DictationPhase::idle(), false, State::failed("x"), "waveform.slash"},
        {DictationPhase::idle(), false, State::idle(), "waveform.slash"},
        {DictationPhase::idle(), false, State::ready(), "waveform.slash"},
        {DictationPhase::error("boom"), true, State::ready(), "waveform.slash"},
    };
    for (const auto& c : cases) {
        MenuInputs in = readyInputs();
        in.phase = c.phase;
        in.isReadyForDictation = c.ready;
        in.modelState = c.model;
        EXPECT_EQ(MenuBarIconPresenter(in).symbol(), c.symbol) << c.phase.debugName().toStdString();
    }
}

TEST(MenuBarIcon, AccessibilityLabels)
{
    const struct {
        DictationPhase phase;
        State model;
        bool ready;
        bool granted;
        bool onboarding;
        const char* label;
    } cases[] = {
        {DictationPhase::idle(), State::ready(), true, true, false, "Kestrune is ready"},
        {DictationPhase::idle(), State::idle(), false, false, true, "Kestrune is not ready; setup is incomplete"},
        {DictationPhase::idle(), State::downloading(0.425), false, true, false,
         "Kestrune is downloading the speech model, 43 percent"},
        {DictationPhase::idle(), State::loading(0.5), false, true, false, "Kestrune is preparing the speech model, 50 percent"},
        {DictationPhase::idle(), State::loading(), false, true, false, "Kestrune is preparing the speech model"},
        {DictationPhase::idle(), State::failed("x"), false, true, false,
         "Kestrune is not ready because the speech model failed to load"},
        {DictationPhase::idle(), State::idle(), false, true, false, "Kestrune is not ready"},
        {DictationPhase::idle(), State::ready(), false, false, false,
         "Kestrune is not ready; missing permissions: Accessibility, Input Monitoring"},
        {DictationPhase::recording(), State::ready(), true, true, false, "Kestrune is listening"},
        {DictationPhase::transcribing(), State::ready(), true, true, false, "Kestrune is transcribing"},
        {DictationPhase::cleaning(), State::ready(), true, true, false, "Kestrune is polishing the transcript"},
        {DictationPhase::modelLoading(), State::loading(), false, true, false, "Kestrune is preparing the speech model"},
        {DictationPhase::insertedRaw(), State::ready(), true, true, false, "Kestrune inserted an unpolished transcript"},
        {DictationPhase::savedToClipboard(), State::ready(), true, true, false,
         "Kestrune saved the dictation to the clipboard — nothing was focused to paste into"},
        {DictationPhase::error("Mic gone"), State::ready(), true, true, false, "Kestrune error: Mic gone"},
    };
    for (const auto& c : cases) {
        MenuInputs in = readyInputs();
        in.phase = c.phase;
        in.modelState = c.model;
        in.isReadyForDictation = c.ready;
        in.allPermissionsGranted = c.granted;
        in.missingPermissionTitles = c.granted ? QStringList() : QStringList{"Accessibility", "Input Monitoring"};
        in.needsOnboarding = c.onboarding;
        EXPECT_EQ(MenuBarIconPresenter(in).accessibilityLabel(), QString::fromUtf8(c.label));
    }
}

TEST(MenuContent, StatusLine)
{
    const struct {
        DictationPhase phase;
        State model;
        bool granted;
        bool onboarding;
        HotkeyMode mode;
        const char* line;
    } cases[] = {
        {DictationPhase::error("No mic"), State::ready(), true, false, HotkeyMode::hybrid, "Not ready — No mic"},
        {DictationPhase::idle(), State::idle(), true, true, HotkeyMode::hybrid, "Finish setup to start dictation"},
        {DictationPhase::idle(), State::ready(), false, false, HotkeyMode::hybrid, "Not ready — grant the missing permissions"},
        {DictationPhase::idle(), State::downloading(0.004), true, false, HotkeyMode::hybrid, "Downloading speech model… 0%"},
        {DictationPhase::idle(), State::downloading(0.995), true, false, HotkeyMode::hybrid, "Downloading speech model… 100%"},
        {DictationPhase::idle(), State::downloading(1.4), true, false, HotkeyMode::hybrid, "Downloading speech model… 100%"},
        {DictationPhase::idle(), State::downloading(std::nan("")), true, false, HotkeyMode::hybrid, "Downloading speech model… 0%"},
        {DictationPhase::idle(), State::loading(), false, false, HotkeyMode::hybrid, "Preparing speech model for this computer…"},
        {DictationPhase::idle(), State::loading(0.31), true, false, HotkeyMode::hybrid, "Preparing speech model… 31%"},
        {DictationPhase::idle(), State::failed("x"), true, false, HotkeyMode::hybrid, "Speech model failed to load"},
        {DictationPhase::idle(), State::idle(), true, false, HotkeyMode::hybrid, "Starting…"},
        {DictationPhase::idle(), State::ready(), true, false, HotkeyMode::hybrid, "Hold or tap Right Ctrl to dictate"},
        {DictationPhase::idle(), State::ready(), true, false, HotkeyMode::holdOnly, "Hold Right Ctrl to dictate"},
        {DictationPhase::idle(), State::ready(), true, false, HotkeyMode::toggleOnly, "Tap Right Ctrl to dictate"},
    };
    for (const auto& c : cases) {
        MenuInputs in = readyInputs();
        in.phase = c.phase;
        in.modelState = c.model;
        in.allPermissionsGranted = c.granted;
        in.needsOnboarding = c.onboarding;
        in.hotkeyMode = c.mode;
        EXPECT_EQ(MenuContentPresenter(in).statusLine(), QString::fromUtf8(c.line));
    }
}

QStringList titles(const std::vector<Item>& items)
{
    QStringList titles;
    for (const Item& item : items)
        titles.append(item.kind == Item::Kind::separator ? QStringLiteral("---") : item.title);
    return titles;
}

TEST(MenuContent, ItemsWhenReady)
{
    MenuInputs in = readyInputs();
    in.mostRecentText = QStringLiteral("hello");
    const std::vector<Item> items = MenuContentPresenter(in).items();
    EXPECT_EQ(titles(items), (QStringList{"Hold or tap Right Ctrl to dictate", "---", "Copy last dictation",
                                          "Check for Updates…", "Settings…", "Quit Kestrune"}));
    EXPECT_EQ(items[2].action, Action::copyLastDictation);
    EXPECT_EQ(items[2].shortcut, "Ctrl+Shift+C");
    EXPECT_EQ(items[4].shortcut, "Ctrl+,");
    EXPECT_EQ(items[5].action, Action::quit);
    EXPECT_EQ(items[5].shortcut, "Ctrl+Q");
}

TEST(MenuContent, MissingPermissionsAndUnfinishedSetup)
{
    MenuInputs in = readyInputs();
    in.allPermissionsGranted = false;
    in.isReadyForDictation = false;
    in.missingPermissionTitles = {QStringLiteral("Accessibility")};
    // Setup finished, model ready, only Accessibility missing.
    std::vector<Item> items = MenuContentPresenter(in).items();
    EXPECT_EQ(titles(items), (QStringList{"Not ready — grant the missing permissions", "---",
                                          "Missing permissions: Accessibility", "Fix in Settings…", "---",
                                          "Check for Updates…", "Settings…", "Quit Kestrune"}));
    EXPECT_EQ(MenuBarIconPresenter(in).symbol(), "waveform.slash");
    EXPECT_TRUE(MenuBarIconPresenter(in).accessibilityLabel().endsWith("Accessibility"));

    in.needsOnboarding = true;
    in.modelState = State::idle();
    in.mostRecentText = QString();
    in.canCheckForUpdates = false;
    items = MenuContentPresenter(in).items();
    EXPECT_EQ(titles(items), (QStringList{"Finish setup to start dictation", "---", "Missing permissions: Accessibility",
                                          "Continue Setup…", "---", "Check for Updates…", "Finish Setup…", "Settings…",
                                          "Quit Kestrune"}));
    EXPECT_EQ(items[3].action, Action::showSetupOrSettings);
    EXPECT_FALSE(items[5].enabled);
    EXPECT_EQ(items[6].action, Action::finishSetup);
}

TEST(ModelLoadStatus, LabelsPercentagesAndBars)
{
    const struct {
        State state;
        const char* symbol;
        const char* text;
        Tone tone;
        std::optional<int> percent;
        bool bar;
        std::optional<double> barValue;
        const char* barValueText;
    } cases[] = {
        {State::downloading(0.425), "arrow.down.circle", "Downloading speech model", Tone::primary, 43, true, 0.425, "43 percent"},
        {State::loading(0.5), "gearshape.2", "Preparing model for this computer", Tone::primary, 50, true, 0.5, "50 percent"},
        {State::loading(), "gearshape.2", "Preparing model for this computer", Tone::primary, {}, true, {}, "In progress"},
        {State::failed("Disk full"), "exclamationmark.triangle.fill", "Disk full", Tone::orange, {}, false, {}, ""},
        {State::ready(), "checkmark.circle.fill", "Ready to dictate", Tone::green, {}, false, {}, ""},
        {State::idle(), "circle.dashed", "Not ready", Tone::secondary, {}, false, {}, ""},
    };
    for (const auto& c : cases) {
        const ModelLoadStatusPresenter status(c.state);
        EXPECT_EQ(status.statusLabel().symbol, c.symbol);
        EXPECT_EQ(status.statusLabel().text, c.text);
        EXPECT_EQ(status.statusLabel().tone, c.tone);
        EXPECT_EQ(status.percentage(), c.percent) << c.text;
        ASSERT_EQ(status.progressBar().has_value(), c.bar) << c.text;
        if (c.bar) {
            EXPECT_EQ(status.progressBar()->value, c.barValue);
            EXPECT_EQ(status.progressBar()->accessibilityValue, c.barValueText);
        }
    }
    EXPECT_EQ(ModelLoadStatusPresenter(State::failed("x")).statusLabel().maxLines, 3);
    EXPECT_EQ(ModelLoadStatusPresenter(State::downloading(0.1)).progressBar()->accessibilityLabel, "Downloading speech model");
    EXPECT_EQ(ModelLoadStatusPresenter(State::loading()).progressBar()->accessibilityLabel, "Preparing speech model");
    EXPECT_EQ(ModelLoadStatusPresenter(State::downloading(3)).progressBar()->value, 1.0);
}

} // namespace
} // namespace kestrune
