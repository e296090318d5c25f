/*
 * Checks SileroVadFile on the published model, and on copies each damaged in one way: a changed
 * model type, window or layer width, a forged length, a cut tensor or an appended tensor. Each
 * damaged copy must raise a ModelFileError with a matching message.
 */
#include "support/TestData.h"

#include "runtime/ggml/ModelFileError.h"
#include "runtime/ggml/SileroVadFile.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::runtime {
namespace {

using ::testing::HasSubstr;

const char* const modelFile = "silero-vad-v6.2.0-ggml.bin";

// Header offsets: magic, type length, "silero-16k" (10 bytes), version ×3, window, context, …
constexpr std::size_t typeOffset = 8;
// 8 + 10 + 12 = 30: the window follows the 10-byte type name and three 4-byte version numbers. The
// layer width then sits 24 bytes further on, at 54.
constexpr std::size_t windowOffset = typeOffset + 10 + 12;
// The second encoder layer's input width.
constexpr std::size_t layerOffset = windowOffset + 12 + 12;

std::vector<std::byte> original()
{
    const auto mapped = ModelBytes::load(kestrune::test::testDataFile(modelFile));
    return {mapped->bytes().begin(), mapped->bytes().end()};
}

// Writes in host byte order, which matches the file only on a host of the same endianness as the
// one the offsets assume.
void putI32(std::vector<std::byte>& bytes, std::size_t at, std::int32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

TEST(SileroVadFile, LoadsThePublishedModel)
{
    KESTRUNE_REQUIRE_TESTDATA(modelFile);
    const auto file = SileroVadFile::open(kestrune::test::testDataFile(modelFile));
    EXPECT_EQ(file.version(), "6.2.0");
    EXPECT_EQ(file.tensors().entries().size(), 15u);
    EXPECT_EQ(file.tensors().get("_model.stft.forward_basis_buffer").type, TensorType::F16);
}

TEST(SileroVadFile, RejectsAnythingButTheExpectedNetwork)
{
    KESTRUNE_REQUIRE_TESTDATA(modelFile);
    // Parses from an in-memory buffer, so damaged copies never touch the file on disk.
    const auto parse = [](std::vector<std::byte> bytes) { return SileroVadFile::parse(ModelBytes::fromBuffer(std::move(bytes))); };
    const struct {
        const char* name;
        std::function<void(std::vector<std::byte>&)> damage;
        const char* message;
    } cases[] = {
        {"another model type", [](auto& b) { std::memcpy(b.data() + typeOffset + 7, "8k", 2); }, "16 kHz Silero"},
        {"another window", [](auto& b) { putI32(b, windowOffset, 256); }, "window size is 256"},
        {"other layer widths", [](auto& b) { putI32(b, layerOffset, 96); }, "encoder input width"},
        {"a forged type length", [](auto& b) { putI32(b, 4, 1 << 30); }, "model type"},
        {"a truncated tensor", [](auto& b) { b.resize(b.size() - 100); }, "truncated"},
        {"an extra tensor",
         [](auto& b) {
             // The appended record is 24 bytes: dimension count, name length, type and one extent
             // at 4 bytes each, then the 4-byte name, then 4 bytes of data that resize leaves
             // zero.
             const std::size_t at = b.size();
             b.resize(at + 5 * 4 + 4);
             putI32(b, at, 1);      // dimensions
             putI32(b, at + 4, 4);  // name length
             putI32(b, at + 8, 0);  // F32
             putI32(b, at + 12, 1); // one value
             std::memcpy(b.data() + at + 16, "xtra", 4);
         },
         "unexpected tensor 'xtra'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case keeps each damage on its own.
        auto bytes = original();
        c.damage(bytes);
        try {
            parse(std::move(bytes));
            ADD_FAILURE() << "accepted";
        } catch (const ModelFileError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
    }
}

} // namespace
} // namespace kestrune::runtime
