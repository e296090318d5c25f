#include "support/TestData.h"
#include "unit/runtime/compute/WeightFactory.h"

#include "runtime/audio/Wav.h"
#include "runtime/compute/Dequantize.h"
#include "runtime/ggml/ModelBytes.h"
#include "runtime/whisper/WhisperModel.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace kestrune::runtime::whisper {
namespace {

void put(std::vector<std::byte>& out, const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::byte*>(data);
    out.insert(out.end(), p, p + n);
}

// One block of 32 values in `type` (Q8_0 or Q5_0), scaled to its largest magnitude.
void quantiseBlock(const float* x, TensorType type, std::vector<std::byte>& out)
{
    float largest = 0;
    for (int j = 0; j < 32; ++j)
        largest = std::max(largest, std::abs(x[j]));
    const float d = largest / (type == TensorType::Q8_0 ? 127.0f : 16.0f);
    const float inverse = d > 0 ? 1.0f / d : 0.0f;
    std::byte block[34];
    test::storeHalf(block, d);
    if (type == TensorType::Q8_0) {
        for (int j = 0; j < 32; ++j)
            block[2 + j] = static_cast<std::byte>(static_cast<std::int8_t>(std::lround(x[j] * inverse)));
        put(out, block, 34);
        return;
    }
    int q[32];
    for (int j = 0; j < 32; ++j)
        q[j] = std::clamp(static_cast<int>(std::lround(x[j] * inverse)) + 16, 0, 31);
    test::packQ5(q, block + 2, block + 6);
    put(out, block, 22);
}

// The reference model with every weight matrix whose rows are whole blocks stored as `type`, as
// the published quantised files store theirs; everything before the first tensor is kept.
std::shared_ptr<const ModelBytes> quantisedCopy(const std::filesystem::path& path, TensorType type)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto original = ModelBytes::fromBuffer(
        std::vector<std::byte>(reinterpret_cast<const std::byte*>(raw.data()),
                               reinterpret_cast<const std::byte*>(raw.data()) + raw.size()));
    const WhisperFile file = WhisperFile::parse(original);
    const std::byte* base = original->bytes().data();
    const auto& entries = file.tensors().entries();
    const std::size_t firstRecord = static_cast<std::size_t>(entries.front().view.data - base) - 12 -
                                    4 * static_cast<std::size_t>(entries.front().view.nDims) -
                                    entries.front().name.size();
    std::vector<std::byte> out(base, base + firstRecord);
    for (const auto& [name, view] : entries) {
        const bool quantise = view.nDims == 2 && view.ne[0] % 32 == 0 && name.ends_with(".weight");
        const std::int32_t header[] = {view.nDims, static_cast<std::int32_t>(name.size()),
                                       static_cast<std::int32_t>(quantise ? type : view.type)};
        put(out, header, sizeof header);
        for (int d = 0; d < view.nDims; ++d) {
            const auto extent = static_cast<std::int32_t>(view.ne[d]);
            put(out, &extent, 4);
        }
        put(out, name.data(), name.size());
        if (!quantise) {
            put(out, view.data, view.rowBytes() * static_cast<std::size_t>(view.rows()));
            continue;
        }
        std::vector<float> row(static_cast<std::size_t>(view.ne[0]));
        for (std::int64_t r = 0; r < view.rows(); ++r) {
            dequantizeRow(view.type, view.data + static_cast<std::size_t>(r) * view.rowBytes(), row.data(), view.ne[0]);
            for (std::int64_t b = 0; b < view.ne[0]; b += 32)
                quantiseBlock(row.data() + b, type, out);
        }
    }
    return ModelBytes::fromBuffer(std::move(out));
}

std::vector<float> logitsAfterEachToken(const WhisperModel& model, const EncodedAudio& audio,
                                        const std::vector<int>& tokens, std::vector<std::vector<float>>& steps)
{
    WhisperModel::Decoder decoder(model, audio);
    auto logits = decoder.feed(transcriptPrefix(model.tokenizer()));
    steps.push_back(logits);
    for (const int token : tokens) {
        const int fed[] = {token};
        logits = decoder.feed(fed);
        steps.push_back(logits);
    }
    return logits;
}

int argmax(const std::vector<float>& v)
{
    return static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
}

// The fast path multiplies decoding steps of 5- and 8-bit weights with activations rounded to
// bytes; on the reference model stored that way it must stay within 2e-2 of the exact path's
// logit scale at every step and choose the same token wherever the exact choice is clear.
TEST(WhisperQuantisedFastPath, StaysWithinItsToleranceOfTheExactPath)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin");
    KESTRUNE_REQUIRE_TESTDATA("jfk.wav");
    const auto samples = readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    for (const TensorType type : {TensorType::Q8_0, TensorType::Q5_0}) {
        const auto bytes = quantisedCopy(kestrune::test::testDataFile("whisper-tiny-random/model-f16.bin"), type);
        const WhisperModel exact(WhisperFile::parse(bytes), Precision::exact);
        const WhisperModel fast(WhisperFile::parse(bytes), Precision::fast);
        const auto audio = exact.encode(exact.logMel(samples));
        // The exact path's own greedy tokens, fed to both paths.
        const auto tokens = greedyDecode(exact, audio, transcriptPrefix(exact.tokenizer()), 16);
        ASSERT_FALSE(tokens.empty());
        std::vector<std::vector<float>> exactSteps, fastSteps;
        logitsAfterEachToken(exact, audio, tokens, exactSteps);
        logitsAfterEachToken(fast, audio, tokens, fastSteps);
        float worst = 0;
        for (std::size_t step = 0; step < exactSteps.size(); ++step) {
            const auto& e = exactSteps[step];
            const auto& f = fastSteps[step];
            float scale = 0, error = 0;
            for (std::size_t i = 0; i < e.size(); ++i) {
                scale = std::max(scale, std::abs(e[i]));
                error = std::max(error, std::abs(e[i] - f[i]));
            }
            EXPECT_LT(error, 2e-2f * scale) << tensorTypeName(type) << " step " << step;
            worst = std::max(worst, error / scale);
            auto sorted = e;
            std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
            if (sorted[0] - sorted[1] > 1e-2f * scale) {
                EXPECT_EQ(argmax(f), argmax(e)) << tensorTypeName(type) << " step " << step;
            }
        }
        RecordProperty(std::string("worst_error_per_scale_") + tensorTypeName(type), ::testing::PrintToString(worst));
    }
}

} // namespace
} // namespace kestrune::runtime::whisper
