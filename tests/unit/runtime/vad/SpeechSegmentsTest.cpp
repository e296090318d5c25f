#include "runtime/vad/SilenceSplit.h"
#include "runtime/vad/SpeechSegments.h"

#include <gtest/gtest.h>

namespace kestrune::runtime::vad {
namespace {

constexpr std::int64_t frame = 512; // 32 ms

// Probabilities from a picture: '#' speech (0.9), '~' in between (0.4), '.' silence (0.05).
std::vector<float> frames(std::string_view picture)
{
    std::vector<float> p;
    for (const char c : picture)
        p.push_back(c == '#' ? 0.9f : c == '~' ? 0.4f : 0.05f);
    return p;
}

TEST(SpeechSegments, FollowSilerosHysteresisMinimumsAndPadding)
{
    constexpr std::int64_t pad = 480; // 30 ms
    const struct {
        const char* name;
        std::string_view picture;
        std::vector<SpeechSegment> segments;
    } cases[] = {
        {"nothing", "..........", {}},
        // Speech from frame 2 to 12, widened by 30 ms each side.
        {"one burst", "..##########......", {{2 * frame - pad, 12 * frame + pad}}},
        // 0.4 is above the end threshold (0.35): it keeps speech going.
        {"in-between keeps speech", "..#####~~~~#####......", {{2 * frame - pad, 16 * frame + pad}}},
        // A pause of 3 frames (96 ms) is shorter than 100 ms; one of 5 frames ends the segment.
        {"short pause bridged", "..#####...#####......", {{2 * frame - pad, 15 * frame + pad}}},
        {"long pause splits", "..#########.....#########......",
         {{2 * frame - pad, 11 * frame + pad}, {16 * frame - pad, 25 * frame + pad}}},
        // Seven frames (224 ms) are not more than 250 ms of speech.
        {"too short", "...#######.......", {}},
        {"speech to the end", "....##########", {{4 * frame - pad, 14 * frame}}},
        {"speech from the start", "##########.......", {{0, 10 * frame + pad}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = frames(c.picture);
        EXPECT_EQ(speechSegments(p, frame, static_cast<std::int64_t>(p.size()) * frame), c.segments);
    }
}

TEST(SpeechSegments, SegmentsCloserThanTwoPadsMeetHalfway)
{
    // Options with a long pad: the 6-frame gap (192 ms) is shorter than two pads of 120 ms.
    SegmentationOptions options;
    options.speechPadMs = 120;
    const auto p = frames("..##########......##########......");
    const auto segments = speechSegments(p, frame, static_cast<std::int64_t>(p.size()) * frame, options);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].end, segments[1].start);
    EXPECT_EQ(segments[0].end, 12 * frame + 3 * frame);
}

TEST(SilenceSplit, CutsInThePausesIntoWindowsOfAtMostTheLimit)
{
    constexpr std::int64_t s = 16000;
    const struct {
        const char* name;
        std::vector<SpeechSegment> speech;
        std::int64_t total;
        std::vector<AudioWindow> windows;
    } cases[] = {
        {"short recording", {{0, 20 * s}}, 25 * s, {{0, 25 * s}}},
        {"exactly the limit", {{0, 30 * s}}, 30 * s, {{0, 30 * s}}},
        // The longest pause in the window's second half wins over a longer one in its first half.
        {"late pause", {{0, 2 * s}, {6 * s, 20 * s}, {22 * s, 28 * s}, {29 * s, 40 * s}}, 40 * s,
         {{0, 21 * s}, {21 * s, 40 * s}}},
        // 33 s of speech cannot fit: cut at the limit, not again in the pause the window began in.
        {"only an early pause", {{0, 5 * s}, {7 * s, 40 * s}}, 40 * s, {{0, 6 * s}, {6 * s, 36 * s}, {36 * s, 40 * s}}},
        // A pause that runs on past the limit is cut at the limit.
        {"pause past the limit", {{0, 24 * s}, {40 * s, 50 * s}}, 50 * s, {{0, 30 * s}, {30 * s, 50 * s}}},
        // Silence before the first words ends the first window where they begin.
        {"leading silence", {{20 * s, 45 * s}}, 45 * s, {{0, 20 * s}, {20 * s, 45 * s}}},
        {"speech throughout", {{0, 70 * s}}, 70 * s, {{0, 30 * s}, {30 * s, 60 * s}, {60 * s, 70 * s}}},
        {"no speech at all", {}, 70 * s, {{0, 30 * s}, {30 * s, 60 * s}, {60 * s, 70 * s}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitAtSilences(c.speech, c.total, 30 * s), c.windows);
    }
}

} // namespace
} // namespace kestrune::runtime::vad
