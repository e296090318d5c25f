#include "WeightFactory.h"

#include "runtime/compute/MatVec.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

using namespace kestrune::runtime;
using namespace kestrune::runtime::test;

namespace {

// Every level this CPU runs: the plain loop always, AVX2 and AVX-512 where present.
std::vector<SimdLevel> levelsHere()
{
    std::vector<SimdLevel> levels{SimdLevel::generic};
    if (cpuSimdLevel() >= SimdLevel::avx2)
        levels.push_back(SimdLevel::avx2);
    if (cpuSimdLevel() >= SimdLevel::avx512)
        levels.push_back(SimdLevel::avx512);
    return levels;
}

std::string name(SimdLevel level)
{
    return level == SimdLevel::avx512 ? "avx512" : level == SimdLevel::avx2 ? "avx2" : "generic";
}

} // namespace

TEST(MatVecTest, EveryLevelMatchesTheWidenedProductForEveryType)
{
    RecordProperty("cpu_level", name(cpuSimdLevel()));
    std::mt19937 rng(5);
    struct Case {
        std::int64_t in, out, first, last, rows;
    };
    // Rows 1–9 cover every kernel width and the groups of four; out = 13 leaves partial groups of
    // output rows; 40 and 72 end F32/F16 rows inside a 32-element chunk.
    const Case cases[] = {{64, 13, 0, 13, 1}, {64, 13, 3, 11, 2}, {96, 9, 0, 9, 3}, {128, 8, 0, 8, 4},
                          {64, 7, 1, 7, 5},   {32, 5, 0, 5, 9},   {40, 6, 0, 6, 1}, {72, 11, 2, 11, 3}};
    for (TensorType type : allTypes) {
        for (const Case& c : cases) {
            if (c.in % blockLength(type) != 0)
                continue;
            const auto bytes = randomTensorBytes(type, c.out, c.in, rng, 1);
            const TensorView view = viewOf(type, c.out, c.in, bytes, 1);
            std::vector<float> widened(static_cast<std::size_t>(c.out * c.in));
            dequantize(view, widened.data());
            const std::int64_t ldx = c.in + 3, ldy = c.out + 2;
            const auto x = randomFloats(static_cast<std::size_t>(c.rows * ldx), rng);
            for (SimdLevel level : levelsHere()) {
                std::vector<float> y(static_cast<std::size_t>(c.rows * ldy), -7.0f);
                matVec({type, view.data, view.rowBytes(), c.in}, c.first, c.last, x.data(), c.rows, ldx, y.data(), ldy,
                       level);
                for (std::int64_t r = 0; r < c.rows; ++r)
                    for (std::int64_t o = 0; o < c.out; ++o) {
                        const float got = y[static_cast<std::size_t>(r * ldy + o)];
                        if (o < c.first || o >= c.last) {
                            ASSERT_EQ(got, -7.0f) << "wrote outside its rows";
                            continue;
                        }
                        double expected = 0;
                        for (std::int64_t i = 0; i < c.in; ++i)
                            expected += static_cast<double>(x[static_cast<std::size_t>(r * ldx + i)]) *
                                        widened[static_cast<std::size_t>(o * c.in + i)];
                        ASSERT_NEAR(got, expected, 2e-6 * static_cast<double>(c.in))
                            << tensorTypeName(type) << " " << name(level) << " in " << c.in << " rows " << c.rows
                            << " r " << r << " o " << o;
                    }
            }
        }
    }
}

TEST(MatVecTest, WeightedRowSumMatchesForF32AndF16Rows)
{
    std::mt19937 rng(9);
    for (TensorType type : {TensorType::F32, TensorType::F16}) {
        for (std::int64_t length : {64, 72, 7, 200}) {
            const std::int64_t count = 37;
            const auto bytes = randomTensorBytes(type, count, length, rng, 2);
            const TensorView view = viewOf(type, count, length, bytes, 2);
            std::vector<float> rows(static_cast<std::size_t>(count * length));
            dequantize(view, rows.data());
            const auto p = randomFloats(static_cast<std::size_t>(count), rng);
            for (SimdLevel level : levelsHere()) {
                std::vector<float> out(static_cast<std::size_t>(length), -7.0f);
                weightedRowSum({type, view.data, view.rowBytes(), length}, count, p.data(), out.data(), level);
                for (std::int64_t c = 0; c < length; ++c) {
                    double expected = 0;
                    for (std::int64_t j = 0; j < count; ++j)
                        expected += static_cast<double>(p[static_cast<std::size_t>(j)]) * rows[static_cast<std::size_t>(j * length + c)];
                    ASSERT_NEAR(out[static_cast<std::size_t>(c)], expected, 1e-5)
                        << tensorTypeName(type) << " " << name(level) << " length " << length << " column " << c;
                }
            }
        }
    }
}
