#include "WeightFactory.h"

#include "runtime/compute/Activations.h"
#include "runtime/compute/Bf16.h"
#include "runtime/compute/Conv1d.h"
#include "runtime/compute/Dequantize.h"
#include "runtime/compute/Kernels.h"
#include "runtime/compute/Linear.h"

#include <cmath>
#include <gtest/gtest.h>
#include <tuple>

using namespace kestrune::runtime;
using namespace kestrune::runtime::test;

namespace {

// y = x·Wᵀ + b in double over the widened weights.
std::vector<float> naiveLinear(const std::vector<float>& w, std::int64_t out, std::int64_t in, const float* bias,
                               const std::vector<float>& x, std::int64_t rows)
{
    std::vector<float> y(static_cast<std::size_t>(rows * out));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t o = 0; o < out; ++o) {
            double sum = bias ? bias[o] : 0.0;
            for (std::int64_t i = 0; i < in; ++i)
                sum += static_cast<double>(x[static_cast<std::size_t>(r * in + i)]) * w[static_cast<std::size_t>(o * in + i)];
            y[static_cast<std::size_t>(r * out + o)] = static_cast<float>(sum);
        }
    return y;
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance,
                const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    // An output never written keeps its NaN, which std::max would pass over.
    float worst = 0.0f;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const float difference = std::abs(actual[i] - expected[i]);
        if (std::isnan(difference) || difference > worst)
            worst = difference;
    }
    EXPECT_LE(worst, tolerance) << what;
}

struct LinearCase {
    std::int64_t in;
    std::int64_t out;
    std::int64_t rows;
    bool bias;
    std::size_t misalign;
};

} // namespace

TEST(LinearTest, MatchesNaiveProductForEveryTypeAndShape)
{
    // Few rows take the fused row-wise kernel, more rows the panel GEMM; in = 32768 forces several
    // panels; a misaligned F32 view must not take the direct GEMM path; 512 × 1027 splits the
    // row-wise product into shrinking pieces with a ragged last one.
    const LinearCase cases[] = {
        {64, 37, 1, true, 0},   {64, 37, 3, false, 0}, {96, 51, 8, true, 0},     {160, 129, 45, true, 0},
        {32, 1, 13, false, 0},  {64, 37, 9, true, 1},  {32768, 150, 9, true, 0}, {128, 7, 7, false, 2},
        {512, 1027, 1, true, 0}, {512, 1027, 2, false, 0},
    };
    std::mt19937 rng(42);
    for (TensorType type : allTypes) {
        for (const LinearCase& c : cases) {
            const auto bytes = randomTensorBytes(type, c.out, c.in, rng, c.misalign);
            const TensorView view = viewOf(type, c.out, c.in, bytes, c.misalign);
            std::vector<float> widened(static_cast<std::size_t>(c.out * c.in));
            dequantize(view, widened.data());
            const auto bias = randomFloats(static_cast<std::size_t>(c.out), rng);
            const auto x = randomFloats(static_cast<std::size_t>(c.rows * c.in), rng);

            const Linear layer(view, c.bias ? bias.data() : nullptr);
            ASSERT_EQ(layer.inFeatures(), c.in);
            ASSERT_EQ(layer.outFeatures(), c.out);
            std::vector<float> y(static_cast<std::size_t>(c.rows * c.out), std::nanf(""));
            layer.forward(x.data(), c.rows, y.data());
            const auto expected = naiveLinear(widened, c.out, c.in, c.bias ? bias.data() : nullptr, x, c.rows);
            // Values are sums of `in` products of magnitude ≤ 1 (F32/F16) or ≤ 0.02·31 (blocks).
            const float tolerance = 2e-6f * static_cast<float>(c.in);
            expectNear(y, expected, tolerance,
                       std::string(tensorTypeName(type)) + " in " + std::to_string(c.in) + " out " +
                           std::to_string(c.out) + " rows " + std::to_string(c.rows));
        }
    }
}

TEST(LinearTest, FastPrecisionStaysWithinBfloat16Rounding)
{
    // bfloat16 keeps 8 significant bits of x and of every weight: each product is off by at most
    // about 2·2⁻⁸ of its size. Few rows stream the stored weights directly: exactly for F32 and
    // F16, against x rounded to bytes (half a step of its block's largest value / 127) otherwise.
    RecordProperty("bf16_products", hasFastProducts() ? "yes" : "no (this CPU: exact products)");
    std::mt19937 rng(12);
    for (TensorType type : allTypes) {
        // Few rows, packed x (weights widened in panels straight into the kernels' layout where out
        // is whole blocks of 64, in one panel or several), many rows (outputs written row by row
        // where out is whole blocks of 64).
        // Rows of 112 values end in half a chunk of 32 for the packed weights.
        for (const auto& [rows, out, in] : {std::tuple<std::int64_t, std::int64_t, std::int64_t>{3, 70, 96}, {8, 70, 96},
                                            {45, 70, 96}, {45, 192, 96}, {45, 320, 96}, {600, 70, 96}, {600, 192, 96}, {600, 192, 112}}) {
            if (in % blockLength(type) != 0)
                continue;
            const auto bytes = randomTensorBytes(type, out, in, rng);
            const TensorView view = viewOf(type, out, in, bytes);
            std::vector<float> widened(static_cast<std::size_t>(out * in));
            dequantize(view, widened.data());
            const auto bias = randomFloats(static_cast<std::size_t>(out), rng);
            const auto x = randomFloats(static_cast<std::size_t>(rows * in), rng);
            const Linear layer(view, bias.data());
            std::vector<float> y(static_cast<std::size_t>(rows * out));
            layer.forward(x.data(), rows, y.data(), Precision::fast);
            const auto expected = naiveLinear(widened, out, in, bias.data(), x, rows);
            // The largest magnitude in each block of 32 values of each row of x.
            std::vector<double> blockPeak(static_cast<std::size_t>(rows * in));
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t b = 0; b < in; b += 32) {
                    double peak = 0;
                    for (std::int64_t i = b; i < std::min<std::int64_t>(in, b + 32); ++i)
                        peak = std::max<double>(peak, std::abs(x[static_cast<std::size_t>(r * in + i)]));
                    for (std::int64_t i = b; i < std::min<std::int64_t>(in, b + 32); ++i)
                        blockPeak[static_cast<std::size_t>(r * in + i)] = peak;
                }
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t o = 0; o < out; ++o) {
                    double magnitude = 0, byteBound = 0;
                    for (std::int64_t i = 0; i < in; ++i) {
                        const double w = std::abs(widened[static_cast<std::size_t>(o * in + i)]);
                        magnitude += std::abs(x[static_cast<std::size_t>(r * in + i)]) * w;
                        byteBound += w * blockPeak[static_cast<std::size_t>(r * in + i)] / 254.0;
                    }
                    const double tolerance = rows >= 8                   ? 2.0 / 256.0 * magnitude + 1e-6
                                             : blockLength(type) == 32 ? byteBound + 1e-5
                                                                       : 2e-6 * in;
                    const auto at = static_cast<std::size_t>(r * out + o);
                    ASSERT_NEAR(y[at], expected[at], tolerance)
                        << tensorTypeName(type) << " rows " << rows << " out " << out;
                }
        }
    }
}

TEST(LinearTest, WidensEveryStoredTypeStraightToBfloat16)
{
    // Equal to widening to float and rounding, for whole chunks of 32 and for a tail.
    std::mt19937 rng(21);
    for (TensorType type : allTypes) {
        for (const std::int64_t in : {32, 96, 1056, 1061}) {
            if (in % blockLength(type) != 0)
                continue;
            const auto bytes = randomTensorBytes(type, 1, in, rng, 1);
            const TensorView view = viewOf(type, 1, in, bytes, 1);
            std::vector<float> widened(static_cast<std::size_t>(in));
            dequantizeRow(type, view.data, widened.data(), in);
            std::vector<Bf16> expected(widened.size()), direct(widened.size());
            floatToBf16(widened.data(), expected.data(), in);
            widenToBf16(type, view.data, direct.data(), in);
            EXPECT_EQ(direct, expected) << tensorTypeName(type) << " in " << in;
        }
    }
}

TEST(LinearTest, WidensStoredRowsStraightIntoTheKernelsLayout)
{
    if (!hasFastProducts() || !widensIntoPanels())
        GTEST_SKIP() << "this CPU has no native bfloat16 products";
    // Bit for bit what widening to plain rows and packing them gives, for every type, from rows
    // at any alignment, over two blocks of 64 rows.
    std::mt19937 rng(22);
    const std::int64_t count = 128, k = 96;
    for (TensorType type : allTypes) {
        const auto bytes = randomTensorBytes(type, count, k, rng, 3);
        const TensorView view = viewOf(type, count, k, bytes, 3);
        std::vector<Bf16> plain(static_cast<std::size_t>(count * k));
        for (std::int64_t o = 0; o < count; ++o)
            widenToBf16(type, view.data + static_cast<std::size_t>(o) * view.rowBytes(), plain.data() + o * k, k);
        std::vector<std::byte> expected(plain.size() * sizeof(Bf16)), direct(expected.size());
        packWeightsPanel(plain.data(), k, 0, count, expected.data());
        widenWeightsPanel(type, view.data, view.rowBytes(), k, count, direct.data());
        EXPECT_EQ(direct, expected) << tensorTypeName(type);
    }
    EXPECT_THROW(widenWeightsPanel(TensorType::F32, nullptr, 0, k, 48, nullptr), std::logic_error);
}

TEST(LinearTest, AppliesItsActivationToEveryOutputExactlyOnce)
{
    std::mt19937 rng(13);
    for (const Precision precision : {Precision::exact, Precision::fast}) {
        for (const std::int64_t rows : {3, 45, 300}) {
            const std::int64_t in = 64, out = 320; // several panels and row ranges
            const auto bytes = randomTensorBytes(TensorType::Q8_0, out, in, rng);
            const Linear layer(viewOf(TensorType::Q8_0, out, in, bytes), randomFloats(out, rng).data());
            const auto x = randomFloats(static_cast<std::size_t>(rows * in), rng);
            for (const Activation activation : {Activation::gelu, Activation::silu}) {
                std::vector<float> plain(static_cast<std::size_t>(rows * out)), activated(plain.size());
                layer.forward(x.data(), rows, plain.data(), precision);
                layer.forward(x.data(), rows, activated.data(), precision, activation);
                (activation == Activation::gelu ? gelu : silu)(plain.data(), static_cast<std::int64_t>(plain.size()));
                // The bfloat16 kernels apply their own activation (to float rounding of ours) where
                // they write y's rows: for every product of 8 rows or more here, whose out is whole
                // blocks of 64.
                if (precision == Precision::fast && rows >= 8 && hasFastProducts())
                    for (std::size_t i = 0; i < plain.size(); ++i)
                        ASSERT_NEAR(activated[i], plain[i], 2e-6 * (1 + std::abs(plain[i])))
                            << "rows " << rows << " at " << i;
                else
                    EXPECT_EQ(activated, plain) << "rows " << rows;
            }
        }
    }
}

TEST(LinearTest, TakesAndGivesRowsInBfloat16AsItsOwnRoundingWould)
{
    std::mt19937 rng(22);
    const std::int64_t rows = 600, in = 96, out = 192;
    const auto bytes = randomTensorBytes(TensorType::Q5_0, out, in, rng);
    const Linear layer(viewOf(TensorType::Q5_0, out, in, bytes), randomFloats(out, rng).data());
    EXPECT_FALSE(layer.takesBf16Rows(rows, Precision::exact));
    EXPECT_FALSE(layer.takesBf16Rows(8, Precision::fast));
    if (!layer.takesBf16Rows(rows, Precision::fast))
        GTEST_SKIP() << "this CPU has no bfloat16 products";
    const auto x = randomFloats(static_cast<std::size_t>(rows * in), rng);
    std::vector<Bf16> rounded(x.size());
    floatToBf16(x.data(), rounded.data(), static_cast<std::int64_t>(x.size()));
    for (const Activation activation : {Activation::none, Activation::gelu, Activation::silu}) {
        std::vector<float> expected(static_cast<std::size_t>(rows * out)), y(expected.size());
        layer.forward(x.data(), rows, expected.data(), Precision::fast, activation);
        layer.forwardBf16(rounded.data(), rows, y.data(), activation);
        EXPECT_EQ(y, expected);
        std::vector<Bf16> expectedRounded(expected.size()), yRounded(expected.size());
        floatToBf16(expected.data(), expectedRounded.data(), static_cast<std::int64_t>(expected.size()));
        layer.forwardBf16(rounded.data(), rows, yRounded.data(), activation);
        EXPECT_EQ(yRounded, expectedRounded);
    }
    EXPECT_THROW(layer.forwardBf16(rounded.data(), 8, std::vector<float>(8 * out).data()), std::logic_error);
}

TEST(LinearTest, TakesItsBiasFromAStoredTensorAtAnyAlignment)
{
    std::mt19937 rng(8);
    const std::int64_t in = 64, out = 5, rows = 9;
    const auto bytes = randomTensorBytes(TensorType::F16, out, in, rng);
    const TensorView weight = viewOf(TensorType::F16, out, in, bytes);
    const auto biasBytes = randomTensorBytes(TensorType::F32, 1, out, rng, 3); // as the container's [1, out]
    TensorView bias = viewOf(TensorType::F32, out, 1, biasBytes, 3);
    std::vector<float> biasValues(static_cast<std::size_t>(out));
    dequantize(bias, biasValues.data());
    const auto x = randomFloats(static_cast<std::size_t>(rows * in), rng);
    std::vector<float> fromView(static_cast<std::size_t>(rows * out)), fromFloats(fromView.size());
    Linear(weight, bias).forward(x.data(), rows, fromView.data());
    Linear(weight, biasValues.data()).forward(x.data(), rows, fromFloats.data());
    EXPECT_EQ(fromView, fromFloats);
    bias.ne[1] = out - 1;
    EXPECT_THROW(Linear(weight, bias), std::invalid_argument);
}

TEST(LinearTest, LayersSharingAnInputGiveWhatEachGivesAlone)
{
    // Large enough that the shared job splits into several ranges of several layers; the F32
    // layer takes float products on the fast path while the Q8_0 one takes byte products.
    std::mt19937 rng(17);
    const std::int64_t in = 512;
    const struct {
        TensorType type;
        std::int64_t out;
    } shapes[] = {{TensorType::F16, 300}, {TensorType::Q8_0, 301}, {TensorType::F32, 37}};
    std::vector<std::vector<std::byte>> bytes;
    std::vector<Linear> layers;
    for (const auto& shape : shapes) {
        bytes.push_back(randomTensorBytes(shape.type, shape.out, in, rng));
        layers.emplace_back(viewOf(shape.type, shape.out, in, bytes.back()), randomFloats(shape.out, rng).data());
    }
    const Linear* const shared[] = {&layers[0], &layers[1], &layers[2]};
    for (const Precision precision : {Precision::exact, Precision::fast}) {
        for (const std::int64_t rows : {1, 3, 9}) {
            const auto x = randomFloats(static_cast<std::size_t>(rows * in), rng);
            std::vector<std::vector<float>> together, alone;
            for (const Linear& layer : layers) {
                together.emplace_back(static_cast<std::size_t>(rows * layer.outFeatures()), std::nanf(""));
                alone.emplace_back(together.back().size());
                layer.forward(x.data(), rows, alone.back().data(), precision);
            }
            float* const ys[] = {together[0].data(), together[1].data(), together[2].data()};
            Linear::forwardShared(shared, x.data(), rows, ys, precision);
            for (std::size_t l = 0; l < layers.size(); ++l)
                EXPECT_EQ(together[l], alone[l]) << "layer " << l << " rows " << rows;
        }
    }
    const auto narrowBytes = randomTensorBytes(TensorType::F16, 4, 64, rng);
    const Linear narrow(viewOf(TensorType::F16, 4, 64, narrowBytes), nullptr);
    const Linear* const mismatched[] = {&layers[0], &narrow};
    std::vector<float> x(in), y0(300), y1(4);
    float* const ys[] = {y0.data(), y1.data()};
    EXPECT_THROW(Linear::forwardShared(mismatched, x.data(), 1, ys, Precision::exact), std::invalid_argument);
}

TEST(LinearTest, RejectsWeightsItCannotUse)
{
    std::mt19937 rng(1);
    const auto bytes = randomTensorBytes(TensorType::Q8_0, 4, 64, rng);
    TensorView view = viewOf(TensorType::Q8_0, 4, 64, bytes);
    view.ne[0] = 48; // not whole blocks
    EXPECT_THROW(Linear(view, nullptr), std::invalid_argument);
    view = viewOf(TensorType::Q8_0, 4, 64, bytes);
    view.nbytes -= 1; // shorter than the shape needs
    EXPECT_THROW(Linear(view, nullptr), std::invalid_argument);
    view = viewOf(TensorType::Q8_0, 4, 64, bytes);
    view.data = nullptr;
    EXPECT_THROW(Linear(view, nullptr), std::invalid_argument);
}

namespace {

// Naive convolution with zero padding; the result is frames-first.
std::vector<float> naiveConv(const std::vector<float>& w, std::int64_t out, std::int64_t in, std::int64_t kernel,
                             const std::vector<float>& bias, const std::vector<float>& x, std::int64_t frames,
                             bool channelsFirst, int stride, int padding)
{
    const std::int64_t outFrames = (frames + 2 * padding - kernel) / stride + 1;
    std::vector<float> y(static_cast<std::size_t>(outFrames * out));
    for (std::int64_t t = 0; t < outFrames; ++t)
        for (std::int64_t o = 0; o < out; ++o) {
            double sum = bias[static_cast<std::size_t>(o)];
            for (std::int64_t c = 0; c < in; ++c)
                for (std::int64_t j = 0; j < kernel; ++j) {
                    const std::int64_t s = t * stride + j - padding;
                    if (s < 0 || s >= frames)
                        continue;
                    const float xv = channelsFirst ? x[static_cast<std::size_t>(c * frames + s)]
                                                   : x[static_cast<std::size_t>(s * in + c)];
                    sum += static_cast<double>(xv) * w[static_cast<std::size_t>((o * in + c) * kernel + j)];
                }
            y[static_cast<std::size_t>(t * out + o)] = static_cast<float>(sum);
        }
    return y;
}

} // namespace

TEST(Conv1dTest, MatchesNaiveConvolutionInBothLayouts)
{
    std::mt19937 rng(3);
    const std::int64_t in = 5, out = 11, kernel = 3;
    for (TensorType type : {TensorType::F32, TensorType::F16}) {
        const auto bytes = randomTensorBytes(type, out, in * kernel, rng);
        TensorView view = viewOf(type, out, in * kernel, bytes);
        view.nDims = 3;
        view.ne[0] = kernel;
        view.ne[1] = in;
        view.ne[2] = out;
        std::vector<float> widened(static_cast<std::size_t>(out * in * kernel));
        dequantize(view, widened.data());
        const auto bias = randomFloats(static_cast<std::size_t>(out), rng);
        for (std::int64_t frames : {1, 2, 7, 30}) {
            for (int stride : {1, 2}) {
                for (bool channelsFirst : {true, false}) {
                    const Conv1d conv(view, bias.data(), stride, 1);
                    const auto x = randomFloats(static_cast<std::size_t>(frames * in), rng);
                    const std::int64_t outFrames = conv.outputLength(frames);
                    ASSERT_EQ(outFrames, (frames + 2 - 3) / stride + 1);
                    std::vector<float> y(static_cast<std::size_t>(outFrames * out));
                    conv.forward(x.data(), frames,
                                 channelsFirst ? Conv1d::InputLayout::channelsFirst : Conv1d::InputLayout::framesFirst,
                                 y.data());
                    expectNear(y, naiveConv(widened, out, in, kernel, bias, x, frames, channelsFirst, stride, 1), 1e-5f,
                               "frames " + std::to_string(frames) + " stride " + std::to_string(stride));
                }
            }
        }
    }
}

TEST(Conv1dTest, RejectsAWeightThatIsNotThreeDimensional)
{
    std::mt19937 rng(1);
    const auto bytes = randomTensorBytes(TensorType::F32, 4, 6, rng);
    EXPECT_THROW(Conv1d(viewOf(TensorType::F32, 4, 6, bytes), nullptr, 1, 1), std::invalid_argument);
}
