#include "WeightFactory.h"

#include "runtime/compute/Attention.h"
#include "runtime/compute/Kernels.h"
#include "runtime/compute/ByteCache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using namespace kestrune::runtime;
using namespace kestrune::runtime::test;

TEST(KernelsTest, LayerNormMatchesNaiveNormalisation)
{
    std::mt19937 rng(5);
    const std::int64_t rows = 7, cols = 131;
    auto x = randomFloats(static_cast<std::size_t>(rows * cols), rng, 3.0f);
    for (float& v : x)
        v += 10.0f; // a large mean must not cost precision
    const auto gamma = randomFloats(static_cast<std::size_t>(cols), rng);
    const auto beta = randomFloats(static_cast<std::size_t>(cols), rng);
    std::vector<float> y(x.size());
    layerNorm(x.data(), rows, cols, gamma.data(), beta.data(), 1e-5f, y.data());
    for (std::int64_t r = 0; r < rows; ++r) {
        double mean = 0, var = 0;
        for (std::int64_t c = 0; c < cols; ++c)
            mean += x[static_cast<std::size_t>(r * cols + c)];
        mean /= cols;
        for (std::int64_t c = 0; c < cols; ++c)
            var += std::pow(x[static_cast<std::size_t>(r * cols + c)] - mean, 2);
        var /= cols;
        for (std::int64_t c = 0; c < cols; ++c) {
            const double expected =
                (x[static_cast<std::size_t>(r * cols + c)] - mean) / std::sqrt(var + 1e-5) * gamma[static_cast<std::size_t>(c)] +
                beta[static_cast<std::size_t>(c)];
            ASSERT_NEAR(y[static_cast<std::size_t>(r * cols + c)], expected, 2e-6) << r << "," << c;
        }
    }
    // In place gives the same result.
    layerNorm(x.data(), rows, cols, gamma.data(), beta.data(), 1e-5f, x.data());
    EXPECT_EQ(x, y);
}

TEST(KernelsTest, GeluUsesTheExactErrorFunction)
{
    // Values of x·Φ(x); the tanh approximation differs from these in the fourth digit.
    std::vector<float> x = {-3.0f, -1.0f, 0.0f, 0.5f, 1.0f, 2.0f};
    const double expected[] = {-0.0040496804, -0.15865525393, 0.0, 0.34573123063, 0.84134474607, 1.95449973610};
    gelu(x.data(), static_cast<std::int64_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(x[i], expected[i], 1e-7) << i;
}

TEST(KernelsTest, SoftmaxIsStableAndNormalised)
{
    std::vector<float> x = {1000.0f, 1001.0f, 999.0f, -std::numeric_limits<float>::infinity(),
                            0.0f,    0.0f,    0.0f,   0.0f,
                            -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    softmaxRows(x.data(), 3, 4);
    const double e = std::exp(1.0);
    const double z = 1 + e + 1 / e;
    EXPECT_NEAR(x[0], 1 / z, 1e-7);
    EXPECT_NEAR(x[1], e / z, 1e-7);
    EXPECT_NEAR(x[2], 1 / e / z, 1e-7);
    EXPECT_EQ(x[3], 0.0f);
    for (int i = 4; i < 8; ++i)
        EXPECT_FLOAT_EQ(x[static_cast<std::size_t>(i)], 0.25f);
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(x[static_cast<std::size_t>(i)], 0.0f); // a fully masked row is zeros, not NaN
}

TEST(KernelsTest, SoftmaxOfLongRowsMatchesDoublePrecision)
{
    std::mt19937 rng(9);
    const std::int64_t rows = 3, cols = 1501;
    auto x = randomFloats(static_cast<std::size_t>(rows * cols), rng, 30.0f); // spans e^−60 … e^0
    const auto input = x;
    softmaxRows(x.data(), rows, cols);
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* in = input.data() + r * cols;
        const double peak = *std::max_element(in, in + cols);
        double sum = 0;
        for (std::int64_t c = 0; c < cols; ++c)
            sum += std::exp(in[c] - peak);
        for (std::int64_t c = 0; c < cols; ++c) {
            const double expected = std::exp(in[c] - peak) / sum;
            // x − max is rounded to float first: up to 60·2⁻²⁴ of relative error far from the peak.
            ASSERT_NEAR(x[static_cast<std::size_t>(r * cols + c)], expected, 5e-6 * expected + 1e-30) << r << "," << c;
        }
    }
}

TEST(KernelsTest, UnnormalisedSoftmaxToBf16MatchesDoublePrecision)
{
    // Lengths around the vector widths, masked keys, values far below the peak (whose weights
    // vanish) and a fully masked row.
    std::mt19937 rng(12);
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    for (const std::int64_t cols : {1, 15, 16, 17, 31, 32, 33, 1500}) {
        const std::int64_t rows = 3;
        auto x = randomFloats(static_cast<std::size_t>(rows * cols), rng, 30.0f);
        for (std::int64_t c = cols / 2 + 1; c < cols; ++c)
            x[static_cast<std::size_t>(cols + c)] = minusInfinity; // row 1: the second half masked
        if (cols > 2)
            x[static_cast<std::size_t>(cols + 1)] = x[static_cast<std::size_t>(cols)] - 200.0f;
        std::fill(x.begin() + 2 * cols, x.end(), minusInfinity);
        std::vector<Bf16> p(x.size(), Bf16{0x7fc0});
        std::vector<float> inverseSums(rows, -1.0f);
        unnormalisedSoftmaxToBf16(x.data(), rows, cols, p.data(), inverseSums.data());
        for (std::int64_t r = 0; r < rows; ++r) {
            const float* in = x.data() + r * cols;
            const double peak = *std::max_element(in, in + cols);
            double sum = 0;
            for (std::int64_t c = 0; c < cols; ++c)
                sum += std::isinf(peak) ? 0.0 : std::exp(in[c] - peak);
            EXPECT_NEAR(inverseSums[static_cast<std::size_t>(r)], sum == 0 ? 0.0 : 1 / sum, 1e-6 / std::max(sum, 1.0))
                << cols << " row " << r;
            for (std::int64_t c = 0; c < cols; ++c) {
                const double expected = std::isinf(peak) ? 0.0 : std::exp(in[c] - peak);
                const float got = std::bit_cast<float>(std::uint32_t{p[static_cast<std::size_t>(r * cols + c)]} << 16);
                // bfloat16 keeps 8 significant bits; what is below e^−87.3 is zero.
                ASSERT_NEAR(got, expected, expected * (1.0 / 256) + 1e-37) << cols << " row " << r << " col " << c;
            }
        }
    }
}

TEST(KernelsTest, AddsResidualsAndRowVectors)
{
    std::vector<float> y = {1, 2, 3, 4, 5, 6};
    const std::vector<float> x = {10, 20, 30, 40, 50, 60};
    addInPlace(y.data(), x.data(), 6);
    EXPECT_EQ(y, (std::vector<float>{11, 22, 33, 44, 55, 66}));
    const float v[] = {1, 2, 3};
    addRowVector(y.data(), 2, 3, v);
    EXPECT_EQ(y, (std::vector<float>{12, 24, 36, 45, 57, 69}));
}

namespace {

std::vector<float> naiveAttention(const std::vector<float>& q, const std::vector<float>& k, const std::vector<float>& v,
                                  std::int64_t stride, const AttentionShape& s)
{
    const std::int64_t dh = s.width / s.heads;
    std::vector<float> out(static_cast<std::size_t>(s.queries * s.width));
    for (std::int64_t h = 0; h < s.heads; ++h)
        for (std::int64_t i = 0; i < s.queries; ++i) {
            std::vector<double> w(static_cast<std::size_t>(s.keys));
            double peak = -1e300;
            for (std::int64_t j = 0; j < s.keys; ++j) {
                double dot = 0;
                for (std::int64_t c = 0; c < dh; ++c)
                    dot += static_cast<double>(q[static_cast<std::size_t>(i * stride + h * dh + c)]) *
                           k[static_cast<std::size_t>(j * stride + h * dh + c)];
                const bool masked = s.causal && j > i + (s.keys - s.queries);
                w[static_cast<std::size_t>(j)] = masked ? -1e300 : dot / std::sqrt(static_cast<double>(dh));
                peak = std::max(peak, w[static_cast<std::size_t>(j)]);
            }
            double sum = 0;
            for (double& x : w) {
                x = x == -1e300 ? 0 : std::exp(x - peak);
                sum += x;
            }
            for (std::int64_t c = 0; c < dh; ++c) {
                double acc = 0;
                for (std::int64_t j = 0; j < s.keys; ++j)
                    acc += w[static_cast<std::size_t>(j)] / sum * v[static_cast<std::size_t>(j * stride + h * dh + c)];
                out[static_cast<std::size_t>(i * s.width + h * dh + c)] = static_cast<float>(acc);
            }
        }
    return out;
}

} // namespace

namespace {

// Rows [keys][stride] (columns h·dh …) copied head by head into a cache of `capacity` positions.
std::vector<std::byte> headMajor(const std::vector<float>& rows, std::int64_t stride, const AttentionShape& s,
                                 std::int64_t capacity, TensorType type)
{
    const std::int64_t dh = s.width / s.heads;
    std::vector<std::byte> cache(static_cast<std::size_t>(s.heads * capacity * dh) * blockBytes(type));
    for (std::int64_t h = 0; h < s.heads; ++h)
        for (std::int64_t j = 0; j < s.keys; ++j)
            for (std::int64_t c = 0; c < dh; ++c) {
                const float v = rows[static_cast<std::size_t>(j * stride + h * dh + c)];
                std::byte* at = cache.data() + static_cast<std::size_t>((h * capacity + j) * dh + c) * blockBytes(type);
                if (type == TensorType::F16)
                    storeHalf(at, v);
                else
                    std::memcpy(at, &v, 4);
            }
    return cache;
}

} // namespace

TEST(AttentionTest, MatchesNaiveMultiHeadAttentionForEveryOperandLayout)
{
    std::mt19937 rng(11);
    const AttentionShape shapes[] = {
        {5, 5, 3, 3 * 7, false},  // self-attention, odd head width
        {5, 5, 3, 3 * 7, true},   // causal
        {1, 9, 2, 2 * 8, true},   // one new query against a cache
        {3, 8, 2, 2 * 8, true},   // several new queries against a cache
        {4, 17, 1, 13, false},    // cross-attention, one head
        {40, 40, 4, 4 * 6, false}, // enough queries to gather each head's keys and values
        {20, 29, 3, 3 * 5, true},  // gathered, causal, with a cache
        {300, 300, 2, 2 * 32, true}, // more queries than one task takes
        {1100, 1100, 2, 2 * 32, false}, // several blocks of queries per task on the fast path
        {1, 9, 1, 64, true},           // one query against a cache of an odd number of positions
        {3, 40, 2, 2 * 128, true},     // several queries, causal, heads of 128
        {6, 37, 1, 256, false},        // more queries than one pass of the paired kernels takes
        {2, 50, 3, 3 * 80, false},     // heads of 80: a narrower pass over the values
        {1, 1500, 2, 2 * 64, false},   // a decoder step against a 30 s window
        {20, 29, 1, 64, true},         // enough queries to unpack a paired cache for the library
    };
    for (const AttentionShape& s : shapes) {
        // Operands are columns of a wider buffer, as in a fused projection. Keys and values are
        // rounded to halves first so that the F16 cache holds exactly the same values.
        const std::int64_t stride = s.width + 3;
        const auto q = randomFloats(static_cast<std::size_t>(std::max(s.queries, s.keys) * stride), rng, 2.0f);
        auto k = randomFloats(q.size(), rng, 2.0f);
        auto v = randomFloats(q.size(), rng);
        for (auto* operand : {&k, &v})
            for (float& x : *operand)
                x = halfToFloat(floatToHalf(x));
        const auto expected = naiveAttention(q, k, v, stride, s);
        auto check = [&](const std::vector<float>& out, double tolerance, const std::string& what) {
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], tolerance) << what << ": queries " << s.queries << " keys " << s.keys
                                                            << " causal " << s.causal << " at " << i;
        };
        std::vector<float> out(static_cast<std::size_t>(s.queries * s.width));
        multiHeadAttention({q.data(), stride}, {k.data(), stride}, {v.data(), stride}, s, out.data(), s.width);
        check(out, 2e-6, "rows");
        for (TensorType type : {TensorType::F32, TensorType::F16}) {
            const std::int64_t capacity = s.keys + 2;
            const auto kc = headMajor(k, stride, s, capacity, type), vc = headMajor(v, stride, s, capacity, type);
            std::fill(out.begin(), out.end(), std::nanf(""));
            multiHeadAttention({q.data(), stride}, {type, kc.data(), capacity}, {type, vc.data(), capacity}, s,
                               out.data(), s.width);
            check(out, 2e-6, std::string("head-major ") + tensorTypeName(type));
        }
        const std::int64_t dh = s.width / s.heads;
        if (byteCacheRuns() && byteCacheTakes(dh)) {
            // One block more than needed, so that the capacity is not the number of keys.
            const std::int64_t capacity = byteCacheCapacity(s.keys) + 16;
            const std::size_t headBytes = byteCacheHeadBytes(capacity, dh);
            std::vector<std::byte> kc(headBytes * static_cast<std::size_t>(s.heads)), vc(kc.size());
            // Stored in two pieces, as a growing cache would be.
            const std::int64_t split = s.keys / 2;
            for (std::int64_t h = 0; h < s.heads; ++h)
                for (const auto& [first, count] : {std::pair{std::int64_t{0}, split}, std::pair{split, s.keys - split}}) {
                    storeByteKeys(k.data() + first * stride + h * dh, count, stride, dh, first, capacity,
                                  kc.data() + h * headBytes);
                    storeByteValues(v.data() + first * stride + h * dh, count, stride, dh, first, capacity,
                                    vc.data() + h * headBytes);
                }
            std::fill(out.begin(), out.end(), std::nanf(""));
            multiHeadAttention({q.data(), stride}, {kc.data(), vc.data(), capacity}, s, out.data(), s.width);
            check(out, 3e-2, "byte cache");
        }
        // bfloat16 operands keep about three significant digits; on a CPU without them this is
        // the exact path again.
        multiHeadAttention({q.data(), stride}, {k.data(), stride}, {v.data(), stride}, s, out.data(), s.width,
                           Precision::fast);
        check(out, 3e-2, "fast");
    }
}

TEST(AttentionTest, RejectsImpossibleShapes)
{
    const float x[16] = {};
    float out[16];
    EXPECT_THROW(multiHeadAttention({x, 4}, {x, 4}, {x, 4}, {2, 2, 3, 4, false}, out, 4), std::invalid_argument);
    EXPECT_THROW(multiHeadAttention({x, 4}, {x, 4}, {x, 4}, {3, 2, 1, 4, true}, out, 4), std::invalid_argument);
    if (byteCacheRuns()) {
        std::vector<std::byte> cache(byteCacheHeadBytes(32, 64));
        float q[64] = {}, wide[64];
        const ByteCacheHeads heads{cache.data(), cache.data(), 16};
        EXPECT_THROW(multiHeadAttention({q, 64}, heads, {1, 17, 1, 64, false}, wide, 64), std::invalid_argument);
        EXPECT_THROW(multiHeadAttention({q, 40}, heads, {1, 16, 1, 40, false}, wide, 40), std::invalid_argument);
        EXPECT_THROW(storeByteKeys(q, 1, 64, 64, 16, 16, cache.data()), std::invalid_argument);
    }
}
