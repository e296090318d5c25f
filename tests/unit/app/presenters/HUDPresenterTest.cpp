#include "app/presenters/HUDPlacement.h"
#include "app/presenters/HUDPresenter.h"
#include "app/presenters/HUDPreviewStates.h"
#include "app/presenters/WaveformGeometry.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using State = SpeechModelLoadState;
using Card = HUDPresenter::Card;
using Border = HUDPresenter::Border;

HUDPresenter hud(DictationPhase phase, State model = State::idle(), double elapsed = 0, QString preview = {})
{
    return HUDPresenter(HUDState{std::move(phase), std::move(model), {}, elapsed, std::move(preview)});
}

TEST(HUDView, PhaseLabelsTintsAndParts)
{
    const struct {
        DictationPhase phase;
        const char* label;
        Tone tint;
        bool sweep;
        bool timer;
        Border border;
        const char* spoken;
    } cases[] = {
        {DictationPhase::idle(), "", Tone::slate, false, false, {Tone::veil, 1}, "Idle"},
        {DictationPhase::recording(), "LISTENING", Tone::bone, false, true, {Tone::veil, 1}, "Listening, 75 seconds"},
        {DictationPhase::transcribing(), "TRANSCRIBING", Tone::slate, true, false, {Tone::veil, 1}, "Transcribing"},
        {DictationPhase::cleaning(), "POLISHING", Tone::slate, true, false, {Tone::veil, 1}, "Polishing transcript"},
        {DictationPhase::modelLoading(), "PREPARING MODEL", Tone::slate, false, false, {Tone::veil, 1},
         "Downloading speech model, 43 percent"},
        {DictationPhase::insertedRaw(), "INSERTED · RAW", Tone::ember, false, false, {Tone::ember, 0.45},
         "Inserted raw transcript, cleanup unavailable"},
        {DictationPhase::savedToClipboard(), "SAVED TO CLIPBOARD", Tone::signal, false, false, {Tone::signal, 0.45},
         "Nothing was focused to paste into. Dictation saved to the clipboard — press Control V to paste it."},
        {DictationPhase::error("No mic"), "ERROR", Tone::ember, false, false, {Tone::ember, 0.45}, "Error: No mic"},
    };
    for (const auto& c : cases) {
        const HUDPresenter view = hud(c.phase, State::downloading(0.425), 75.9);
        EXPECT_EQ(view.phaseLabel(), QString::fromUtf8(c.label));
        EXPECT_EQ(view.phaseTint(), c.tint) << c.label;
        EXPECT_EQ(view.showsProgressSweep(), c.sweep) << c.label;
        EXPECT_EQ(view.showsTimer(), c.timer) << c.label;
        EXPECT_EQ(view.isLive(), c.timer) << c.label;
        EXPECT_EQ(view.border(), c.border) << c.label;
        EXPECT_EQ(view.accessibilityLabel(), QString::fromUtf8(c.spoken));
        EXPECT_EQ(view.showsModelProgress(), c.phase.kind() == DictationPhase::Kind::modelLoading);
    }
}

TEST(HUDView, Timecode)
{
    const struct {
        double elapsed;
        const char* text;
    } cases[] = {{0, "0:00"}, {0.99, "0:00"}, {9.5, "0:09"}, {75.9, "1:15"}, {605, "10:05"}, {-3, "0:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(HUDPresenter::timecode(c.elapsed), c.text);
}

TEST(HUDView, MessageCards)
{
    EXPECT_EQ(hud(DictationPhase::error("Boom")).cards(), (std::vector<Card>{{"Boom", Tone::ember, Qt::ElideRight}}));
    EXPECT_EQ(hud(DictationPhase::savedToClipboard()).cards(),
              (std::vector<Card>{{"Nothing was focused to paste into — your dictation is on the clipboard. Press "
                                  "Ctrl+V to paste it.",
                                  Tone::signal, Qt::ElideRight}}));
    EXPECT_EQ(hud(DictationPhase::recording(), State::ready(), 1, "hello there").cards(),
              (std::vector<Card>{{"hello there", Tone::slate, Qt::ElideLeft}}));
    EXPECT_TRUE(hud(DictationPhase::recording()).cards().empty());
    EXPECT_TRUE(hud(DictationPhase::transcribing(), State::ready(), 1, "stale preview").cards().empty());
}

TEST(HUDModelProgress, HeaderPercentAndBar)
{
    const struct {
        State state;
        const char* header;
        Tone tint;
        std::optional<int> percent;
        std::optional<double> bar;
        Tone barTint;
    } cases[] = {
        {State::downloading(0.425), "DOWNLOADING MODEL", Tone::bone, 43, 0.425, Tone::signal},
        {State::loading(0.2), "PREPARING MODEL", Tone::bone, 20, 0.2, Tone::signal},
        {State::loading(), "PREPARING MODEL", Tone::bone, {}, {}, Tone::signal},
        {State::idle(), "STARTING MODEL", Tone::bone, {}, {}, Tone::signal},
        {State::failed("x"), "MODEL ERROR", Tone::ember, {}, 0.0, Tone::ember},
        {State::ready(), "MODEL READY", Tone::signal, 100, 1.0, Tone::signal},
    };
    for (const auto& c : cases) {
        const HUDModelProgressPresenter view(c.state);
        EXPECT_EQ(view.header(), c.header);
        EXPECT_EQ(view.headerTint(), c.tint) << c.header;
        EXPECT_EQ(view.percentage(), c.percent) << c.header;
        EXPECT_EQ(view.barValue(), c.bar) << c.header;
        EXPECT_EQ(view.barTint(), c.barTint) << c.header;
    }
    const struct {
        State state;
        const char* label;
    } spoken[] = {
        {State::loading(0.5), "Preparing speech model, 50 percent"},
        {State::loading(), "Preparing speech model"},
        {State::failed("Disk full"), "Speech model failed to load: Disk full"},
        {State::idle(), "Starting speech model"},
        {State::ready(), "Speech model ready"},
    };
    for (const auto& c : spoken)
        EXPECT_EQ(HUDPresenter::modelAccessibilityLabel(c.state), c.label);
}

TEST(WaveformRibbon, NewestLevelsFromTheRightEdge)
{
    QList<float> levels;
    for (int i = 0; i < 200; ++i)
        levels.append(float(i) / 200);
    const WaveformGeometry live = WaveformGeometry::layout(levels, 150, 22, 2, 2, true);
    ASSERT_EQ(live.bars.size(), 37u);
    EXPECT_FALSE(live.emptyLine);
    EXPECT_DOUBLE_EQ(live.bars.back().rect.right(), 148);
    // The newest level is the last one; older bars fade to the left.
    EXPECT_NEAR(live.bars.back().rect.height(), 22 * std::pow(199.0 / 200, 0.7), 1e-4);
    EXPECT_DOUBLE_EQ(live.bars.front().opacity, 0.28);
    EXPECT_DOUBLE_EQ(live.bars.back().opacity, 1.0);

    const WaveformGeometry still = WaveformGeometry::layout(levels, 150, 22, 2, 2, false);
    for (const auto& bar : still.bars)
        EXPECT_DOUBLE_EQ(bar.opacity, 0.3);
}

TEST(WaveformRibbon, EmptySingleAndSilentLevels)
{
    const WaveformGeometry empty = WaveformGeometry::layout({}, 100, 22, 2, 2, true);
    ASSERT_TRUE(empty.emptyLine);
    EXPECT_EQ(*empty.emptyLine, QRectF(0, 10.5, 100, 1));
    EXPECT_TRUE(empty.bars.empty());

    const WaveformGeometry single = WaveformGeometry::layout({0.5f}, 100, 22, 2, 2, true);
    ASSERT_EQ(single.bars.size(), 1u);
    EXPECT_DOUBLE_EQ(single.bars[0].opacity, 0.28);

    const WaveformGeometry silent = WaveformGeometry::layout({0.0f, -1.0f, 2.0f}, 100, 22, 2, 2, true);
    EXPECT_DOUBLE_EQ(silent.bars[0].rect.height(), 1.5);
    EXPECT_DOUBLE_EQ(silent.bars[1].rect.height(), 1.5);
    EXPECT_DOUBLE_EQ(silent.bars[2].rect.height(), 22);
    EXPECT_DOUBLE_EQ(silent.bars[2].rect.top(), 0);
}

TEST(HUDPlacement, ScreenUnderThePointerAndBottomCentre)
{
    const HUDPlacement::Screen left{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}};
    const HUDPlacement::Screen right{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}};
    EXPECT_EQ(HUDPlacement::screenFor({2000, 700}, {left, right}, left)->geometry, right.geometry);
    EXPECT_EQ(HUDPlacement::screenFor({10, 10}, {left, right}, right)->geometry, left.geometry);
    EXPECT_EQ(HUDPlacement::screenFor({-50, -50}, {left, right}, right)->geometry, right.geometry);
    EXPECT_FALSE(HUDPlacement::screenFor({0, 0}, {}, std::nullopt));

    EXPECT_EQ(HUDPlacement::topLeft(right.availableGeometry, {388, 96}), QPoint(1920 + 1280 - 194, 1400 - 96 - 96));
    // A taller panel (long preview) keeps its bottom edge in place.
    EXPECT_EQ(HUDPlacement::topLeft(left.availableGeometry, {388, 150}), QPoint(960 - 194, 32 + 1048 - 96 - 150));
}

TEST(HUDPreview, EveryStateInOrder)
{
    const QList<float> levels = HUDPreviewStates::sampleLevels();
    ASSERT_EQ(levels.size(), 110);
    EXPECT_FLOAT_EQ(levels[0], 0);
    // The pause in the middle is quiet.
    for (int i = 49; i < 59; ++i)
        EXPECT_LT(levels[i], 0.07f) << i;
    for (float level : levels)
        EXPECT_LE(level, 1.0f);

    QStringList names;
    for (const auto& entry : HUDPreviewStates::states())
        names.append(entry.name);
    EXPECT_EQ(names, (QStringList{"Recording", "Just started", "Transcribing", "Polishing", "Downloading model",
                                  "Preparing model", "Cleanup unavailable", "Saved to clipboard", "Error"}));
    const auto states = HUDPreviewStates::states();
    EXPECT_EQ(states[0].state.elapsed, 7);
    EXPECT_EQ(states[1].state.levelHistory, levels.first(14));
    EXPECT_EQ(states[4].state.modelState, State::downloading(0.42));
    EXPECT_TRUE(states[4].state.levelHistory.isEmpty());
    EXPECT_EQ(states[5].state.modelState, State::loading());
}

} // namespace
} // namespace kestrune
