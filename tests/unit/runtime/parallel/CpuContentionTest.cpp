#include "runtime/parallel/CpuContention.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace kestrune::runtime;

namespace {

constexpr std::uint64_t ms = 1'000'000;

struct Sample {
    std::uint64_t runMs, waitMs;
    bool contended;
};

} // namespace

TEST(CpuContentionTest, OnlyTwoStretchesInARowOfWaitingCountAsCompetition)
{
    // Cumulative (run, wait) as the kernel reports them; stretches end once they span 10 ms.
    const std::vector<std::vector<Sample>> cases = {
        // Steady competition: each stretch waits 40 %; the second one in a row is the sign.
        {{0, 0, false}, {6, 4, false}, {12, 8, true}, {18, 12, true}},
        // A system thread takes 5 ms once: one stretch over a quarter, the next one clean.
        {{0, 0, false}, {5, 5, false}, {15, 5, false}, {25, 5, false}},
        // Short samples pile up into one stretch instead of being judged one by one.
        {{0, 0, false}, {1, 2, false}, {3, 3, false}, {6, 4, false}, {7, 6, false}, {12, 8, true}},
        // Exactly a quarter waited is not over it.
        {{0, 0, false}, {75, 25, false}, {150, 50, false}},
        // A stretch of competition, then a quiet one in between: the count starts again.
        {{0, 0, false}, {6, 4, false}, {16, 4, false}, {22, 8, false}, {28, 12, true}},
        // Figures that run backwards (a thread reusing a statistics file) restart the judge.
        {{0, 0, false}, {6, 4, false}, {3, 1, false}, {9, 5, false}, {15, 9, true}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        ContentionJudge judge;
        for (std::size_t i = 0; i < cases[c].size(); ++i) {
            const Sample& s = cases[c][i];
            EXPECT_EQ(judge.contended(s.runMs * ms, s.waitMs * ms), s.contended) << "case " << c << " sample " << i;
        }
    }
}
