#include "WeightFactory.h"

#include "runtime/compute/Bf16.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <utility>
#include <vector>

using namespace kestrune::runtime;
using namespace kestrune::runtime::test;

TEST(HalfTest, WidensKnownValues)
{
    EXPECT_EQ(halfToFloat(0x3c00), 1.0f);
    EXPECT_EQ(halfToFloat(0xc000), -2.0f);
    EXPECT_EQ(halfToFloat(0x7bff), 65504.0f);
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24)); // smallest subnormal
    EXPECT_EQ(halfToFloat(0x03ff), std::ldexp(1023.0f, -24));
    EXPECT_EQ(halfToFloat(0x8000), -0.0f);
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    EXPECT_TRUE(std::isinf(halfToFloat(0xfc00)) && halfToFloat(0xfc00) < 0);
    EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));
}

TEST(HalfTest, EveryHalfRoundTripsAndTheRowKernelAgreesWithTheScalarOne)
{
    std::vector<std::uint16_t> all(65536);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint16_t>(i);
    std::vector<float> widened(all.size());
    halfToFloatRow(all.data(), widened.data(), static_cast<std::int64_t>(all.size()) - 3); // odd tail
    for (std::size_t i = 0; i + 3 < all.size(); ++i) {
        const float scalar = halfToFloat(all[i]);
        if (std::isnan(scalar)) {
            ASSERT_TRUE(std::isnan(widened[i])) << i;
            continue;
        }
        ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[i]), std::bit_cast<std::uint32_t>(scalar)) << i;
        ASSERT_EQ(floatToHalf(scalar), all[i]) << i;
    }
}

TEST(HalfTest, NarrowingRoundsToNearestEven)
{
    EXPECT_EQ(floatToHalf(1.0f + std::ldexp(1.0f, -11)), 0x3c00);      // tie, even stays
    EXPECT_EQ(floatToHalf(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3c02);  // tie, odd rounds up
    EXPECT_EQ(floatToHalf(65520.0f), 0x7c00);                            // past the largest half
    EXPECT_EQ(floatToHalf(65519.0f), 0x7bff);
    EXPECT_EQ(floatToHalf(std::ldexp(1.0f, -25)), 0x0000);               // tie to zero
    EXPECT_EQ(floatToHalf(std::ldexp(3.0f, -25)), 0x0002);               // tie to even subnormal
    EXPECT_EQ(floatToHalf(-std::ldexp(1023.5f, -24)), 0x8400);           // rounds up into the normals
}

TEST(DequantizeTest, Q8_0BlockIsScaleTimesSignedBytes)
{
    std::array<std::byte, 34> block{};
    block[0] = std::byte{0x00};
    block[1] = std::byte{0x38}; // d = 0.5
    for (int j = 0; j < 32; ++j)
        block[2 + j] = static_cast<std::byte>(static_cast<std::int8_t>(j * 8 - 128));
    float out[32];
    dequantizeRow(TensorType::Q8_0, block.data(), out, 32);
    for (int j = 0; j < 32; ++j)
        EXPECT_EQ(out[j], static_cast<float>(j * 8 - 128) * 0.5f) << j;
}

TEST(DequantizeTest, Q5_0HandWrittenBlock)
{
    // d = 0.25; element 0: low nibble 0x3 + fifth bit 1 → 19 → 0.75; element 16: high nibble 0xA,
    // fifth bit 0 → 10 → −1.5; element 31: high nibble 0xF + fifth bit 1 → 31 → 3.75; others 16 → 0.
    std::array<std::byte, 22> block{};
    block[1] = std::byte{0x34};                 // 0.25 = 0x3400
    block[2] = std::byte{0x01};                 // bit 0
    block[5] = std::byte{0x80};                 // bit 31
    for (int j = 0; j < 16; ++j)
        block[6 + j] = std::byte{0x00};
    block[6] = std::byte{0xA3};
    block[6 + 15] = std::byte{0xF0};
    // Elements with nibble 0 and fifth bit 0 are 0 − 16.
    float out[32];
    dequantizeRow(TensorType::Q5_0, block.data(), out, 32);
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(out[16], -1.5f);
    EXPECT_EQ(out[31], 3.75f);
    EXPECT_EQ(out[15], -4.0f); // low nibble of byte 15 is 0, no fifth bit
    EXPECT_EQ(out[1], -4.0f);
}

TEST(DequantizeTest, Q5BlocksFollowTheDocumentedPacking)
{
    int q[32];
    for (int j = 0; j < 32; ++j)
        q[j] = (j * 7 + 3) % 32; // every nibble and fifth bit pattern, not monotonic
    for (bool withMin : {false, true}) {
        const TensorType type = withMin ? TensorType::Q5_1 : TensorType::Q5_0;
        std::vector<std::byte> block(blockBytes(type) * 2);
        for (int b = 0; b < 2; ++b) {
            std::byte* p = block.data() + b * blockBytes(type);
            storeHalf(p, b == 0 ? 0.5f : -0.125f);
            if (withMin)
                storeHalf(p + 2, b == 0 ? -1.0f : 2.0f);
            packQ5(q, p + (withMin ? 4 : 2), p + (withMin ? 8 : 6));
        }
        float out[64];
        dequantizeRow(type, block.data(), out, 64);
        for (int b = 0; b < 2; ++b) {
            const float d = b == 0 ? 0.5f : -0.125f;
            const float m = b == 0 ? -1.0f : 2.0f;
            for (int j = 0; j < 32; ++j) {
                const float expected = withMin ? static_cast<float>(q[j]) * d + m : static_cast<float>(q[j] - 16) * d;
                EXPECT_EQ(out[b * 32 + j], expected) << tensorTypeName(type) << " block " << b << " element " << j;
            }
        }
    }
}

TEST(DequantizeTest, RejectsPartialBlocks)
{
    std::vector<std::byte> block(blockBytes(TensorType::Q8_0));
    float out[32];
    EXPECT_THROW(dequantizeRow(TensorType::Q8_0, block.data(), out, 31), std::invalid_argument);
}

TEST(DequantizeTest, F16AndF32RowsFromUnalignedBytes)
{
    std::mt19937 rng(7);
    for (TensorType type : {TensorType::F16, TensorType::F32}) {
        const auto bytes = randomTensorBytes(type, 1, 37, rng, 1);
        std::vector<float> out(37);
        dequantizeRow(type, bytes.data() + 1, out.data(), 37);
        for (int i = 0; i < 37; ++i) {
            float expected;
            if (type == TensorType::F32) {
                std::memcpy(&expected, bytes.data() + 1 + i * 4, 4);
            } else {
                std::uint16_t h;
                std::memcpy(&h, bytes.data() + 1 + i * 2, 2);
                expected = halfToFloat(h);
            }
            EXPECT_EQ(out[static_cast<std::size_t>(i)], expected);
        }
    }
}

TEST(Bf16Test, RoundsToNearestEvenInTheVectorAndTheTailPath)
{
    // Halfway cases round to the even neighbour; 40 values run the 16-wide path and its tail.
    const std::pair<float, std::uint16_t> cases[] = {
        {1.0f, 0x3f80},
        {1.0f + 0x1p-8f, 0x3f80},        // halfway, 0x3f80 is even
        {1.0f + 3 * 0x1p-8f, 0x3f82},    // halfway, 0x3f82 is even
        {1.0f + 0x1p-8f + 0x1p-20f, 0x3f81},
        {-2.5f, 0xc020},
        {std::numeric_limits<float>::infinity(), 0x7f80},
        {3.3895314e38f, 0x7f7f},         // the largest bfloat16
    };
    std::vector<float> values;
    std::vector<std::uint16_t> expected;
    for (int i = 0; i < 40; ++i) {
        const auto& [value, bits] = cases[static_cast<std::size_t>(i) % std::size(cases)];
        values.push_back(value);
        expected.push_back(bits);
    }
    values[39] = std::nanf("");
    std::vector<Bf16> rounded(values.size());
    floatToBf16(values.data(), rounded.data(), static_cast<std::int64_t>(values.size()));
    for (std::size_t i = 0; i < 39; ++i)
        EXPECT_EQ(rounded[i], expected[i]) << values[i];
    EXPECT_EQ(rounded[39] & 0x7f80u, 0x7f80u);
    EXPECT_NE(rounded[39] & 0x007fu, 0u) << "NaN must stay NaN";
}

TEST(DequantizeTest, EveryBuildWidensLikeThePlainLoop)
{
    // The hand-written cases above run the widest build this CPU has; this ties every narrower
    // build, down to the plain loop, to the same values (rows of 40 and 200 end F32/F16 rows
    // inside a 32-element chunk).
    std::mt19937 rng(17);
    for (TensorType type : allTypes) {
        for (std::int64_t n : {32, 40, 96, 200, 256}) {
            if (n % blockLength(type) != 0)
                continue;
            const auto bytes = randomTensorBytes(type, 1, n, rng, 1);
            std::vector<float> plain(static_cast<std::size_t>(n)), built(plain.size());
            dequantizeRow(type, bytes.data() + 1, plain.data(), n, SimdLevel::generic);
            for (SimdLevel level : {SimdLevel::avx2, SimdLevel::avx512}) {
                std::fill(built.begin(), built.end(), std::nanf(""));
                dequantizeRow(type, bytes.data() + 1, built.data(), n, level);
                EXPECT_EQ(built, plain) << tensorTypeName(type) << " n " << n << " level " << static_cast<int>(level);
            }
        }
    }
}
