/*
 * Checks ParakeetFile against small test models. The hyper-parameters, durations, window,
 * vocabulary, tensor table and mel filters are read in both precisions. Every prefix of a valid
 * file must be rejected. Patching a single header value must raise a ModelFileError that names the
 * disagreement. Files are read whole through ModelBytes, copied into vectors so they can be cut or
 * patched, and parsed from buffers.
 */
#include "support/TestData.h"

#include "runtime/ggml/ModelFileError.h"
#include "runtime/ggml/ParakeetFile.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::runtime {
namespace {

using ::testing::HasSubstr;

std::vector<std::byte> readAll(const char* name)
{
    // The bytes are copied into an owned vector so that tests can cut or overwrite them before
    // parsing.
    const auto mapped = ModelBytes::load(kestrune::test::testDataFile(name));
    return {mapped->bytes().begin(), mapped->bytes().end()};
}

TEST(ParakeetFile, LoadsTheSmallModelInBothPrecisions)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/model-f32.bin");
    for (const char* name : {"parakeet-small-random/model-f32.bin", "parakeet-small-random/model-f16.bin"}) {
        SCOPED_TRACE(name);
        const auto file = ParakeetFile::open(kestrune::test::testDataFile(name));
        const auto& h = file.hparams();
        EXPECT_EQ(h.nVocab, 256);
        EXPECT_EQ(h.nAudioState, 64);
        EXPECT_EQ(h.nAudioLayer, 2);
        EXPECT_EQ(h.nMels, 128);
        EXPECT_EQ(h.nFft, 512);
        EXPECT_EQ(h.nMaxTokens, 10);
        EXPECT_EQ(file.durations(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
        ASSERT_EQ(file.window().size(), 400u);
        EXPECT_FLOAT_EQ(file.window()[0], 0.0f);
        // A Hann window over 400 samples with denominator 399, so window[0] is 0 and index 199
        // sits just before the peak.
        EXPECT_FLOAT_EQ(file.window()[199], 0.5f - 0.5f * std::cos(2.0f * 3.14159265f * 199.0f / 399.0f));
        ASSERT_EQ(file.vocabulary().size(), 256u);
        EXPECT_EQ(file.vocabulary()[0], "<unk>");
        EXPECT_EQ(file.vocabulary()[1], "\xe2\x96\x81" "a");
        EXPECT_EQ(file.vocabulary()[68], "\xc3\x9f");
        EXPECT_EQ(file.tensors().entries().size(), 83u);
        EXPECT_EQ(file.tensors().get("joint.joint_net.2.weight").ne[1], 262);
        const bool f16 = std::string(name).find("f16") != std::string::npos;
        EXPECT_EQ(file.tensors().get("encoder.layers.1.self_attn.linear_q.weight").type,
                  f16 ? TensorType::F16 : TensorType::F32);
        // A tensor with zero dimensions holds a single scalar.
        EXPECT_EQ(file.tensors().get("encoder.layers.0.conv.batch_norm.num_batches_tracked").nDims, 0);
    }
    const auto bank = ModelBytes::load(kestrune::test::testDataFile("parakeet-small-random/mel-filters.f32"));
    const auto file = ParakeetFile::open(kestrune::test::testDataFile("parakeet-small-random/model-f16.bin"));
    // The bank file holds raw 32-bit floats, so its byte length must be four times the number of
    // filter values before the two are compared byte for byte.
    ASSERT_EQ(bank->bytes().size(), file.melFilters().size() * 4);
    EXPECT_EQ(std::memcmp(bank->bytes().data(), file.melFilters().data(), bank->bytes().size()), 0);
}

TEST(ParakeetFile, LoadsTheTinyModel)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-tdt-tiny-random-ggml.bin");
    const auto file = ParakeetFile::open(kestrune::test::testDataFile("parakeet-tdt-tiny-random-ggml.bin"));
    EXPECT_EQ(file.vocabulary().size(), static_cast<std::size_t>(file.hparams().nVocab));
    EXPECT_FALSE(file.tensors().empty());
}

TEST(ParakeetFile, RejectsEveryTruncation)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-tdt-tiny-random-ggml.bin");
    const auto bytes = readAll("parakeet-tdt-tiny-random-ggml.bin");
    // Every length from 0 up to one short of the whole file must throw, so no partial record,
    // vocabulary or tensor is accepted.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        std::vector<std::byte> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(ParakeetFile::parse(ModelBytes::fromBuffer(std::move(prefix))), ModelFileError) << length;
    }
}

TEST(ParakeetFile, RejectsHeadersThatDisagreeWithTheContents)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/model-f32.bin");
    const auto original = readAll("parakeet-small-random/model-f32.bin");
    struct Case {
        std::size_t hparam;
        std::int32_t value;
        const char* message;
    };
    // Each case overwrites one hyper-parameter, by its index in the header, with a value that
    // contradicts the tensors, vocabulary or filter bank, and gives a piece of the message
    // expected.
    const Case cases[] = {
        {0, 255, "vocabulary of 256 pieces for n_vocab 255"},
        {0, -1, "n_vocab = -1"},
        {2, 96, "tensor 'encoder.pre_encode.out.weight' has shape [256, 64], expected [256, 96]"},
        {3, 3, "not divisible by 3 heads"},
        {4, 3, "missing the tensor 'encoder.layers.2.norm_feed_forward1.weight'"},
        {5, 80, "mel filter bank of 128 x 257, expected 80 x 257"},
        {7, 300, "mel filter bank of 128 x 257, expected 128 x 151"},
        {8, 6, "not a power of two"},
        {9, 17, "'encoder.pre_encode.conv.0.weight' has shape [3, 3, 1, 16], expected [3, 3, 1, 17]"},
        {10, 7, "'encoder.layers.0.conv.depthwise_conv.weight' has shape [9, 64], expected [7, 64]"},
        {12, 3, "missing the tensor 'decoder.prediction.dec_rnn.lstm.weight_ih_l2'"},
        {13, 0x7fffffff, "n_tdt_durations = 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case patches a fresh copy, so one case's damage never leaks into the next.
        auto bytes = original;
        // Hyper-parameters are 32-bit values right after the 4-byte magic, so index i lives at
        // byte 4 + 4i; index 13, for example, is at byte 56.
        std::memcpy(bytes.data() + 4 + 4 * c.hparam, &c.value, 4);
        try {
            ParakeetFile::parse(ModelBytes::fromBuffer(std::move(bytes)));
            ADD_FAILURE() << "accepted";
        } catch (const ModelFileError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
    }
}

} // namespace
} // namespace kestrune::runtime
