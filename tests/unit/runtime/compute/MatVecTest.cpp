#include "WeightFactory.h"

#include "runtime/compute/MatVec.h"

#include <algorithm>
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
    if (cpuSimdLevel() >= SimdLevel::avx512vnni)
        levels.push_back(SimdLevel::avx512vnni);
    return levels;
}

std::string name(SimdLevel level)
{
    switch (level) {
    case SimdLevel::avx512vnni: return "avx512vnni";
    case SimdLevel::avx512: return "avx512";
    case SimdLevel::avx2: return "avx2";
    case SimdLevel::generic: break;
    }
    return "generic";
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

TEST(MatVecTest, ByteProductsStayWithinTheRoundingOfX)
{
    // Rounding x to bytes moves each element by at most half a step (its block's largest value
    // / 127), so a product moves by at most that times the block's weight magnitudes. Every level
    // sums the same rounded values.
    std::mt19937 rng(21);
    for (TensorType type : {TensorType::Q8_0, TensorType::Q5_0, TensorType::Q5_1}) {
        for (const std::int64_t rows : {1, 2, 3, 4, 6}) {
            const std::int64_t in = 128, out = 11, blocks = in / 32;
            const auto bytes = randomTensorBytes(type, out, in, rng, 3);
            const TensorView view = viewOf(type, out, in, bytes, 3);
            std::vector<float> widened(static_cast<std::size_t>(out * in));
            dequantize(view, widened.data());
            const std::int64_t ldx = in + 5;
            auto x = randomFloats(static_cast<std::size_t>(rows * ldx), rng);
            x[0] = 0.0f; // a block of zeros needs no scale
            std::fill(x.begin(), x.begin() + 32, 0.0f);
            std::vector<std::int8_t> values(static_cast<std::size_t>(rows * in));
            std::vector<float> scales(static_cast<std::size_t>(rows * blocks));
            std::vector<std::int32_t> sums(scales.size());
            const ByteRows rounded = quantizeRows(x.data(), rows, ldx, in, values.data(), scales.data(), sums.data());
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t b = 0; b < blocks; ++b) {
                    std::int32_t sum = 0;
                    for (int k = 0; k < 32; ++k)
                        sum += values[static_cast<std::size_t>(r * in + b * 32 + k)];
                    ASSERT_EQ(sums[static_cast<std::size_t>(r * blocks + b)], sum);
                }
            for (SimdLevel level : levelsHere()) {
                std::vector<float> y(static_cast<std::size_t>(rows * out), -7.0f);
                matVecBytes({type, view.data, view.rowBytes(), in}, 0, out, rounded, y.data(), out, level);
                for (std::int64_t r = 0; r < rows; ++r)
                    for (std::int64_t o = 0; o < out; ++o) {
                        double expected = 0, bound = 1e-5;
                        for (std::int64_t i = 0; i < in; ++i) {
                            const double w = widened[static_cast<std::size_t>(o * in + i)];
                            expected += w * x[static_cast<std::size_t>(r * ldx + i)];
                            bound += std::abs(w) * scales[static_cast<std::size_t>(r * blocks + i / 32)] / 2;
                        }
                        ASSERT_NEAR(y[static_cast<std::size_t>(r * out + o)], expected, bound)
                            << tensorTypeName(type) << " " << name(level) << " rows " << rows;
                    }
            }
        }
    }
    std::vector<float> y(1);
    const std::vector<std::byte> f16(64);
    const ByteRows none{nullptr, nullptr, nullptr, 1, 32};
    EXPECT_THROW(matVecBytes({TensorType::F16, f16.data(), 64, 32}, 0, 1, none, y.data(), 1), std::invalid_argument);
}
