#include "support/TestData.h"

#include "runtime/ggml/WhisperFile.h"
#include "runtime/whisper/TokenSuppression.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kestrune::runtime::whisper {
namespace {

// The reference implementation's non-speech tokens for its two vocabularies.
const std::vector<int> englishNonSpeech = {
    1, 2, 7, 8, 9, 10, 14, 25, 26, 27, 28, 29, 31, 58, 59, 60, 61, 62, 63, 90, 91, 92, 93, 357, 366, 438, 532,
    685, 705, 796, 930, 1058, 1220, 1267, 1279, 1303, 1343, 1377, 1391, 1635, 1782, 1875, 2162, 2361, 2488,
    3467, 4008, 4211, 4600, 4808, 5299, 5855, 6329, 7203, 9609, 9959, 10563, 10786, 11420, 11709, 11907, 13163,
    13697, 13700, 14808, 15306, 16410, 16791, 17992, 19203, 19510, 20724, 22305, 22935, 27007, 30109, 30420,
    33409, 34949, 40283, 40493, 40549, 47282, 49146};
const std::vector<int> multilingualNonSpeech = {
    1, 2, 7, 8, 9, 10, 14, 25, 26, 27, 28, 29, 31, 58, 59, 60, 61, 62, 63, 90, 91, 92, 93, 359, 503, 522, 542,
    873, 893, 902, 918, 922, 931, 1350, 1853, 1982, 2460, 2627, 3246, 3253, 3268, 3536, 3846, 3961, 4183, 4667,
    6585, 6647, 7273, 9061, 9383, 10428, 10929, 11938, 12033, 12331, 12562, 13793, 14157, 14635, 15265, 15618,
    16553, 16604, 18362, 18956, 20075, 21675, 22520, 26130, 26161, 26435, 28279, 29464, 31650, 32302, 32470,
    36865, 42863, 47425, 49870, 50254};

TEST(TokenSuppression, NonSpeechTokensMatchTheReference)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f32.bin");
    const auto tokenizer = Tokenizer::fromFile(WhisperFile::open(kestrune::test::testDataFile("whisper-tiny-random/model-f32.bin")));
    EXPECT_EQ(nonSpeechTokens(tokenizer), englishNonSpeech);

    // Suppressed: those, the task and start tokens and <|nospeech|>; end-of-text and
    // <|notimestamps|> stay possible.
    const SpecialTokens& s = tokenizer.special();
    auto expected = englishNonSpeech;
    expected.insert(expected.end(), {s.startOfTranscript, s.translate, s.transcribe, s.startOfLm, s.startOfPrevious,
                                     s.noSpeech});
    EXPECT_EQ(suppressedTokens(tokenizer), expected);
}

// The header files' vocabularies were written by an old converter that replaced every token that
// is not UTF-8 on its own by U+FFFD, so some symbols no longer encode to one token. Suppression may
// then miss a symbol, but never reaches beyond the reference's set (a lone 0xE2 byte or a space).
TEST(TokenSuppression, DamagedVocabulariesNeverSuppressMoreThanTheReference)
{
    const struct {
        const char* file;
        const std::vector<int>& reference;
    } cases[] = {
        {"whisper-base.en-header-vocab.bin", englishNonSpeech},
        {"whisper-base-header-vocab.bin", multilingualNonSpeech},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!std::filesystem::exists(kestrune::test::testDataFile(c.file)))
            GTEST_SKIP() << "reference data not found: " << c.file;
        const auto tokenizer = Tokenizer::fromFile(WhisperFile::open(kestrune::test::testDataFile(c.file)));
        const auto tokens = nonSpeechTokens(tokenizer);
        EXPECT_TRUE(std::includes(c.reference.begin(), c.reference.end(), tokens.begin(), tokens.end()));
        EXPECT_GT(tokens.size(), c.reference.size() * 3 / 4);
    }
}

} // namespace
} // namespace kestrune::runtime::whisper
