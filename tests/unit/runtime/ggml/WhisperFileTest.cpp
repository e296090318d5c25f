/*
 * Checks WhisperFile on reference models, on files holding only a header and vocabulary, and on
 * small files made by WhisperFileBuilder. The builder records where the filter bank, vocabulary
 * and tensors start, so cases can cut or overwrite exact fields. Each malformed case uses a fresh
 * builder, is parsed from a buffer, and must raise a ModelFileError containing the listed message.
 * Every prefix of a valid built file must also be rejected, except the one ending where the
 * tensors begin. Opening a missing or foreign file must name the file in the error.
 */
#include "ContainerBuilder.h"
#include "support/TestData.h"

#include "runtime/ggml/ModelFileError.h"
#include "runtime/ggml/WhisperFile.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::runtime {
namespace {

using test::WhisperFileBuilder;
using ::testing::HasSubstr;

TEST(WhisperFile, LoadsTheReferenceModelInBothPrecisions)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin");
    for (const char* name : {"whisper-tiny-random/model-f16.bin", "whisper-tiny-random/model-f32.bin"}) {
        SCOPED_TRACE(name);
        const auto file = WhisperFile::open(kestrune::test::testDataFile(name));
        const auto& h = file.hparams();
        // n_vocab is 51864 while the vocabulary lists 50256 tokens: fewer entries than n_vocab are
        // accepted, and more are rejected below.
        EXPECT_EQ(h.nVocab, 51864);
        EXPECT_EQ(h.nAudioCtx, 1500);
        EXPECT_EQ(h.nAudioState, 64);
        EXPECT_EQ(h.nTextCtx, 448);
        EXPECT_EQ(h.nTextLayer, 2);
        EXPECT_EQ(h.nMels, 80);
        EXPECT_FALSE(file.isVocabularyOnly());
        EXPECT_EQ(file.tensors().entries().size(), 89u);
        EXPECT_EQ(file.vocabulary().size(), 50256u);
        EXPECT_EQ(file.vocabulary()[0], "!");

        const auto& embedding = file.tensors().get("decoder.token_embedding.weight");
        EXPECT_EQ(embedding.ne[0], 64);
        EXPECT_EQ(embedding.ne[1], 51864);
        const bool f16 = std::string(name).find("f16") != std::string::npos;
        EXPECT_EQ(embedding.type, f16 ? TensorType::F16 : TensorType::F32);
        // 64 × 51864 = 3,319,296 values, at 2 bytes each for F16 or 4 for F32; for F16 that is
        // 6,638,592 bytes.
        EXPECT_EQ(embedding.nbytes, 64u * 51864u * (f16 ? 2u : 4u));
        EXPECT_EQ(file.tensors().get("encoder.conv1.bias").type, TensorType::F32);
    }
}

TEST(WhisperFile, MelFiltersMatchTheReferenceBank)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-mel80-filters.f32");
    const auto file = WhisperFile::open(kestrune::test::testDataFile("whisper-tiny-random/model-f32.bin"));
    auto reference = ModelBytes::load(kestrune::test::testDataFile("whisper-mel80-filters.f32"));
    ASSERT_EQ(reference->bytes().size(), file.melFilters().size() * 4);
    EXPECT_EQ(std::memcmp(reference->bytes().data(), file.melFilters().data(), reference->bytes().size()), 0);
}

TEST(WhisperFile, HeaderOnlyFilesLoadAsVocabularyOnly)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-base.en-header-vocab.bin");
    const auto english = WhisperFile::open(kestrune::test::testDataFile("whisper-base.en-header-vocab.bin"));
    // These files end after the vocabulary, so they parse with no tensors and report themselves as
    // vocabulary-only.
    EXPECT_TRUE(english.isVocabularyOnly());
    EXPECT_EQ(english.hparams().nVocab, 51864);
    EXPECT_EQ(english.hparams().nAudioState, 512);
    EXPECT_GE(english.vocabulary().size(), 50256u);

    const auto multilingual = WhisperFile::open(kestrune::test::testDataFile("whisper-base-header-vocab.bin"));
    EXPECT_TRUE(multilingual.isVocabularyOnly());
    EXPECT_EQ(multilingual.hparams().nVocab, 51865);
}

TEST(WhisperFile, ASmallBuiltFileLoadsWithQuantisedWeights)
{
    WhisperFileBuilder builder;
    // n_vocab is 40 and the third value, the audio width, is 32; the quantised sizes below follow
    // from these two.
    builder.hparams = {40, 2, 32, 2, 1, 3, 32, 4, 1, 2, 8};
    builder.withModelTensors();
    // Raw type codes as the file stores them: 8, 6 and 7 must parse as Q8_0, Q5_0 and Q5_1.
    builder.tensor("encoder.blocks.0.mlp.0.weight").type = 8;   // Q8_0
    builder.tensor("decoder.blocks.0.attn.query.weight").type = 6; // Q5_0
    builder.tensor("decoder.token_embedding.weight").type = 7; // Q5_1
    const auto file = WhisperFile::parse(builder.bytes());
    const auto& mlp = file.tensors().get("encoder.blocks.0.mlp.0.weight");
    EXPECT_EQ(mlp.type, TensorType::Q8_0);
    // A row of 32 values is one Q8_0 block of 34 bytes, and the weight has 4 × 32 = 128 rows, so
    // it takes 128 × 34 = 4352 bytes.
    EXPECT_EQ(mlp.nbytes, 128u * 34u);
    EXPECT_EQ(mlp.rowBytes(), 34u);
    // 32 rows of one 22-byte Q5_0 block each. The token embedding below has 40 rows, one per
    // vocabulary entry, each one 24-byte Q5_1 block.
    EXPECT_EQ(file.tensors().get("decoder.blocks.0.attn.query.weight").nbytes, 32u * 22u);
    EXPECT_EQ(file.tensors().get("decoder.token_embedding.weight").nbytes, 40u * 24u);
    EXPECT_EQ(file.vocabulary()[2], " c");
    // Two filters of 201 values each.
    EXPECT_EQ(file.melFilters().size(), 2u * 201u);
}

// A named way to produce broken bytes from a fresh builder, and a piece of the message the parse
// must report.
struct MalformedCase {
    const char* name;
    std::function<std::vector<std::byte>(WhisperFileBuilder&)> make;
    const char* message;
};

std::vector<std::byte> cut(std::vector<std::byte> bytes, std::size_t length)
{
    // Keeps only the first length bytes; a length past the end would pad with zero bytes instead.
    bytes.resize(length);
    return bytes;
}

void setU32(std::vector<std::byte>& bytes, std::size_t offset, std::uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Builds the valid file after a change to the builder.
std::function<std::vector<std::byte>(WhisperFileBuilder&)> changed(std::function<void(WhisperFileBuilder&)> change)
{
    // The change runs before build(), so the builder writes a well-formed file around the altered
    // value and only the intended check can fail.
    return [change](WhisperFileBuilder& b) {
        change(b);
        return b.build();
    };
}

// Offsets come from the builder after build(). The 4 bytes at filtersOffset are the mel count,
// followed by the filter width. At vocabularyOffset come the token count and then token 0's
// length. A tensor record starts with its dimension count, then its name length. So cutting at
// vocabularyOffset + 10 leaves the count, the length and 2 of the 26 token bytes. 0xfffffff0, read
// as a signed length, is -16.
const MalformedCase malformedCases[] = {
    {"empty", [](WhisperFileBuilder&) { return std::vector<std::byte>{}; }, "truncated: the magic number"},
    {"bad magic", [](WhisperFileBuilder& b) { auto v = b.build(); setU32(v, 0, 0x12345678); return v; },
     "wrong magic number"},
    {"truncated hparams", [](WhisperFileBuilder& b) { return cut(b.build(), 20); }, "truncated: the hyper-parameters"},
    {"truncated filter header", [](WhisperFileBuilder& b) { auto v = b.build(); return cut(v, b.filtersOffset + 6); },
     "mel filter width"},
    {"truncated filters", [](WhisperFileBuilder& b) { auto v = b.build(); return cut(v, b.vocabularyOffset - 1); },
     "truncated: the mel filter bank"},
    {"truncated vocabulary", [](WhisperFileBuilder& b) { auto v = b.build(); return cut(v, b.vocabularyOffset + 9); },
     "truncated: the vocabulary of 4 tokens"},
    {"truncated token", [](WhisperFileBuilder& b) { b.vocabulary = {"abcdefghijklmnopqrstuvwxyz"}; auto v = b.build(); return cut(v, b.vocabularyOffset + 10); },
     "truncated: vocabulary token 0 needs 26 bytes"},
    {"truncated tensor header", [](WhisperFileBuilder& b) { auto v = b.withModelTensors().build(); return cut(v, b.tensorsOffset + 10); },
     "truncated: tensor record 0"},
    {"truncated tensor name", [](WhisperFileBuilder& b) { auto v = b.withModelTensors().build(); return cut(v, b.tensorsOffset + 22); },
     "truncated: tensor record 0"},
    {"truncated tensor data", [](WhisperFileBuilder& b) { auto v = b.withModelTensors().build(); return cut(v, v.size() - 1); },
     "'decoder.ln.bias' [4] F32 needs more data"},
    {"zero hparam", changed([](WhisperFileBuilder& b) { b.hparams[2] = 0; }), "n_audio_state = 0"},
    {"negative hparam", changed([](WhisperFileBuilder& b) { b.hparams[8] = -1; }), "n_text_layer = -1"},
    {"huge hparam", changed([](WhisperFileBuilder& b) { b.hparams[0] = 0x7fffffff; }), "n_vocab = 2147483647"},
    {"heads do not divide width", changed([](WhisperFileBuilder& b) { b.hparams[3] = 3; }), "not divisible by 3"},
    {"mel bank size differs from n_mels", changed([](WhisperFileBuilder& b) { b.melCount = 3; }),
     "mel filter bank of 3 x 201"},
    {"huge mel bank", [](WhisperFileBuilder& b) { auto v = b.build(); setU32(v, b.filtersOffset, 0x7fffffffu); return v; },
     "mel filter bank of 2147483647 x 201"},
    {"negative mel count", changed([](WhisperFileBuilder& b) { b.melCount = -2; }), "mel filter count is negative"},
    {"vocabulary larger than n_vocab", changed([](WhisperFileBuilder& b) { b.vocabulary.resize(9, "x"); }),
     "9 vocabulary entries but n_vocab is 8"},
    {"huge token length", [](WhisperFileBuilder& b) { auto v = b.build(); setU32(v, b.vocabularyOffset + 4, 0xffffffffu); return v; },
     "vocabulary token 0 needs 4294967295 bytes"},
    {"negative vocabulary count", [](WhisperFileBuilder& b) { auto v = b.build(); setU32(v, b.vocabularyOffset, 0x80000000u); return v; },
     "vocabulary size is negative"},
    {"scalar where a matrix belongs", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensors[0].ne = {}; }),
     "has shape [], expected [4, 4]"},
    {"negative extent", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensors[1].ne[1] = -2; }),
     "has extent -2 in dimension 1"},
    {"too many dimensions", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensors[1].ne = {1, 1, 1, 1, 1}; }),
     "has 5 dimensions"},
    {"overflowing size", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensors[0].ne = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff}; b.tensors[0].dataBytes = 64; }),
     "needs more data than the file holds"},
    {"unknown type", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensors[3].type = 2; }),
     "unsupported tensor type 2 for tensor 'encoder.conv2.weight'"},
    {"quantised row not a block multiple", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensors[3].type = 8; }),
     "row of 3 values, not a multiple of 32"},
    {"duplicate name", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensors.push_back(b.tensors[5]); }),
     "appears more than once"},
    {"missing tensor", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensors.pop_back(); }),
     "missing the tensor 'decoder.ln.bias'"},
    {"missing block of a deeper model", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.hparams[4] = 2; }),
     "missing the tensor 'encoder.blocks.1.attn.query.weight'"},
    {"shape mismatch", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensor("decoder.token_embedding.weight").ne = {4, 7}; }),
     "'decoder.token_embedding.weight' has shape [4, 7], expected [4, 8]"},
    {"transposed weight", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensor("encoder.blocks.0.mlp.0.weight").ne = {16, 4}; }),
     "has shape [16, 4], expected [4, 16]"},
    {"foreign tensor", changed([](WhisperFileBuilder& b) { b.withModelTensors(); b.tensors.push_back({"encoder.blocks.1.attn.query.weight", 0, {4, 4}, std::nullopt}); }),
     "'encoder.blocks.1.attn.query.weight', which does not belong"},
    {"negative name length", [](WhisperFileBuilder& b) { b.withModelTensors(); auto v = b.build(); setU32(v, b.tensorsOffset + 4, 0xfffffff0u); return v; },
     "name length of -16"},
    {"negative dimensions", [](WhisperFileBuilder& b) { b.withModelTensors(); auto v = b.build(); setU32(v, b.tensorsOffset, 0xffffffffu); return v; },
     "has -1 dimensions"},
};

TEST(WhisperFile, RejectsMalformedFilesWithAClearMessage)
{
    for (const auto& c : malformedCases) {
        SCOPED_TRACE(c.name);
        WhisperFileBuilder builder;
        // A new builder per case, since cases change its fields and read the offsets that build()
        // sets.
        const auto bytes = c.make(builder);
        try {
            WhisperFile::parse(ModelBytes::fromBuffer(bytes));
            ADD_FAILURE() << "accepted";
        } catch (const ModelFileError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
    }
}

TEST(WhisperFile, EveryTruncationOfAValidFileIsRejected)
{
    WhisperFileBuilder builder;
    const auto bytes = builder.withModelTensors().build();
    // The whole file must parse first, or the rejections below would prove nothing.
    ASSERT_NO_THROW(WhisperFile::parse(ModelBytes::fromBuffer(bytes)));
    // A cut before the first tensor leaves a valid vocabulary-only file.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        // Cutting here leaves a valid vocabulary-only file.
        if (length == builder.tensorsOffset)
            continue;
        std::vector<std::byte> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(WhisperFile::parse(ModelBytes::fromBuffer(std::move(prefix))), ModelFileError) << length;
    }
}

// Errors from open must carry the path, both when the file cannot be opened and when its contents
// are wrong.
TEST(WhisperFile, OpenNamesTheFileInItsErrors)
{
    try {
        WhisperFile::open("/nonexistent/model.bin");
        FAIL();
    } catch (const ModelFileError& error) {
        EXPECT_THAT(error.what(), HasSubstr("/nonexistent/model.bin"));
    }
    // The second half needs the Parakeet test model: a valid file of another kind must fail as a
    // Whisper file and still name its path.
    KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/model-f32.bin");
    try {
        WhisperFile::open(kestrune::test::testDataFile("parakeet-small-random/model-f32.bin"));
        FAIL();
    } catch (const ModelFileError& error) {
        EXPECT_THAT(error.what(), HasSubstr("model-f32.bin"));
    }
}

} // namespace
} // namespace kestrune::runtime
