#include "support/TestData.h"

#include "runtime/ggml/ModelFileError.h"
#include "runtime/ggml/WhisperFile.h"
#include "runtime/whisper/Tokenizer.h"

#include <gtest/gtest.h>

namespace kestrune::runtime::whisper {
namespace {

Tokenizer loadTokenizer(const char* file)
{
    return Tokenizer::fromFile(WhisperFile::open(kestrune::test::testDataFile(file)));
}

// The English-only vocabulary is GPT-2's; these ids are GPT-2's encodings (tiktoken "gpt2").
TEST(Tokenizer, EncodesLikeGpt2WithTheEnglishVocabulary)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f32.bin");
    const auto tokenizer = loadTokenizer("whisper-tiny-random/model-f32.bin");
    EXPECT_EQ(tokenizer.tokenText(23748), " hello");
    EXPECT_EQ(tokenizer.tokenText(995), " world");
    EXPECT_EQ(tokenizer.tokenText(220), " ");

    const struct {
        const char* text;
        std::vector<int> ids;
    } cases[] = {
        {" hello world", {23748, 995}},
        {"Hello world", {15496, 995}},
        {" Kestrune", {509, 395, 81, 1726}},
        {"I'm here, aren't you?  ok\n\nyes", {40, 1101, 994, 11, 3588, 470, 345, 30, 220, 12876, 198, 198, 8505}},
        {"x'S 'll'd", {87, 6, 50, 705, 297, 1549}},
        {" caf\xc3\xa9 na\xc3\xafve Stra\xc3\x9f" "e", {40304, 41492, 15195, 39683, 68}},
        {" \xe6\x9d\xb1\xe4\xba\xac\xe3\x82\xbf\xe3\x83\xaf\xe3\x83\xbc", {10545, 251, 109, 12859, 105, 23376, 25589, 6312}},
        {" \xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80",
         {12466, 123, 21169, 18849, 38857, 16843, 20375, 12466, 120, 18849, 21169}},
        {"  multiple   spaces ", {220, 3294, 220, 220, 9029, 220}},
        {"hello\n\n  world", {31373, 628, 220, 995}},
        {"a  \n b", {64, 220, 220, 198, 275}},
        {"12345 numbers 3.14", {10163, 2231, 3146, 513, 13, 1415}},
        {"3rd!?... done", {18, 4372, 22857, 986, 1760}},
        {"\t tab", {197, 7400}},
        {"\xef\xac\x81ne \xc2\xbd \xe2\x85\xab", {171, 105, 223, 710, 25208, 2343, 227, 104}},
        {"\xc2\xa0nbsp", {1849, 77, 24145}},
        {"\xf0\x9f\x98\x80 emoji", {47249, 222, 44805}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokenizer.encode(c.text), c.ids);
        EXPECT_EQ(tokenizer.decode(c.ids), c.text);
    }
}

// The header files come from an older converter that wrote every token that is not valid UTF-8
// on its own as U+FFFD. The byte tokens are restored; damaged merges are never produced.
TEST(Tokenizer, VocabulariesWithDamagedTokensStillEncodeExactly)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-base.en-header-vocab.bin");
    const auto english = loadTokenizer("whisper-base.en-header-vocab.bin");
    EXPECT_EQ(english.tokenText(187), "\xff");
    EXPECT_EQ(english.encode(" hello world"), (std::vector<int>{23748, 995}));
    EXPECT_EQ(english.encode(" Kestrune"), (std::vector<int>{509, 395, 81, 1726}));
    const std::string cjk = " \xe6\x9d\xb1\xe4\xba\xac";
    const auto ids = english.encode(cjk);
    EXPECT_EQ(english.decode(ids), cjk);
    for (const int id : ids)
        EXPECT_EQ(english.tokenText(id).find("\xef\xbf\xbd"), std::string::npos) << id;
}

TEST(Tokenizer, MultilingualVocabularyRoundTripsAndMergesFully)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-base-header-vocab.bin");
    const auto tokenizer = loadTokenizer("whisper-base-header-vocab.bin");
    const char* texts[] = {
        " hello world", " Kestrune", " Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84",
        " \xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe4\xb8\x96\xe7\x95\x8c", " \xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf",
        "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln!", "\xff\xfe broken \xc3 utf-8",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto ids = tokenizer.encode(text);
        EXPECT_EQ(tokenizer.decode(ids), text);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_GE(ids[i], 0);
            EXPECT_LT(ids[i], tokenizer.firstSpecialToken());
        }
        // A finished merge leaves no adjacent pair that is itself a token of lower rank than both.
        for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
            const std::string joined = tokenizer.tokenText(ids[i]) + tokenizer.tokenText(ids[i + 1]);
            const auto merged = tokenizer.encode(joined);
            EXPECT_FALSE(merged.size() == 1 && joined.find(' ', 1) == std::string::npos &&
                         merged[0] < std::min(ids[i], ids[i + 1]))
                << "pair " << ids[i] << " " << ids[i + 1] << " could still merge";
        }
    }
    // The multilingual vocabulary differs from GPT-2's but shares its byte tokens.
    EXPECT_EQ(tokenizer.encode(" hello"), (std::vector<int>{7751}));
}

TEST(Tokenizer, DecodeSkipsSpecialTokens)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-base.en-header-vocab.bin");
    const auto tokenizer = loadTokenizer("whisper-base.en-header-vocab.bin");
    const auto& s = tokenizer.special();
    const std::vector<int> ids = {s.startOfTranscript, s.noTimestamps, 23748, s.timestampBegin + 50, 995, s.endOfText, -3, 99999};
    EXPECT_EQ(tokenizer.decode(ids), " hello world");
    EXPECT_EQ(tokenizer.tokenText(s.timestampBegin + 50), "<|1.00|>");
    EXPECT_EQ(tokenizer.tokenText(s.startOfTranscript), "<|startoftranscript|>");
    EXPECT_EQ(tokenizer.tokenText(s.firstLanguage + 2), "<|de|>");
}

TEST(Tokenizer, SpecialTokensFollowTheVocabularySize)
{
    const auto english = SpecialTokens::forVocabularySize(51864);
    EXPECT_EQ(english.endOfText, 50256);
    EXPECT_EQ(english.startOfTranscript, 50257);
    EXPECT_EQ(english.firstLanguage, 50258);
    EXPECT_EQ(english.languageCount, 99);
    EXPECT_EQ(english.translate, 50357);
    EXPECT_EQ(english.transcribe, 50358);
    EXPECT_EQ(english.startOfLm, 50359);
    EXPECT_EQ(english.startOfPrevious, 50360);
    EXPECT_EQ(english.noSpeech, 50361);
    EXPECT_EQ(english.noTimestamps, 50362);
    EXPECT_EQ(english.timestampBegin, 50363);

    const auto multilingual = SpecialTokens::forVocabularySize(51865);
    EXPECT_EQ(multilingual.endOfText, 50257);
    EXPECT_EQ(multilingual.startOfTranscript, 50258);
    EXPECT_EQ(multilingual.translate, 50358);
    EXPECT_EQ(multilingual.transcribe, 50359);
    EXPECT_EQ(multilingual.startOfPrevious, 50361);
    EXPECT_EQ(multilingual.noSpeech, 50362);
    EXPECT_EQ(multilingual.noTimestamps, 50363);
    EXPECT_EQ(multilingual.timestampBegin, 50364);

    const auto v3 = SpecialTokens::forVocabularySize(51866);
    EXPECT_EQ(v3.languageCount, 100);
    EXPECT_EQ(v3.translate, 50359);
    EXPECT_EQ(v3.timestampBegin, 50365);

    for (int bad : {0, 51863, 51867, 60000})
        EXPECT_THROW(SpecialTokens::forVocabularySize(bad), ModelFileError) << bad;
}

TEST(Tokenizer, LanguagesFollowTheReferenceOrder)
{
    const auto codes = whisperLanguageCodes();
    ASSERT_EQ(codes.size(), 100u);
    EXPECT_EQ(codes[0], "en");
    EXPECT_EQ(codes[1], "zh");
    EXPECT_EQ(codes[10], "pl");
    EXPECT_EQ(codes[98], "su");
    EXPECT_EQ(codes[99], "yue");

    KESTRUNE_REQUIRE_TESTDATA("whisper-base-header-vocab.bin");
    const auto tokenizer = loadTokenizer("whisper-base-header-vocab.bin");
    EXPECT_TRUE(tokenizer.isMultilingual());
    EXPECT_EQ(tokenizer.languageToken("en"), 50259);
    EXPECT_EQ(tokenizer.languageToken("de"), 50261);
    EXPECT_EQ(tokenizer.languageToken("su"), 50357);
    EXPECT_EQ(tokenizer.languageToken("yue"), std::nullopt); // large-v3 only
    EXPECT_EQ(tokenizer.languageCode(50260), "zh");
    EXPECT_EQ(tokenizer.languageCode(50358), std::nullopt);
}

TEST(Tokenizer, RejectsAVocabularyWithoutByteTokens)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-base.en-header-vocab.bin");
    const auto file = WhisperFile::open(kestrune::test::testDataFile("whisper-base.en-header-vocab.bin"));
    auto vocabulary = file.vocabulary();
    EXPECT_NO_THROW(Tokenizer(vocabulary, 51864));
    vocabulary[65] = "AA";
    EXPECT_THROW(Tokenizer(vocabulary, 51864), ModelFileError);
    vocabulary.resize(100);
    EXPECT_THROW(Tokenizer(vocabulary, 51864), ModelFileError);
}

} // namespace
} // namespace kestrune::runtime::whisper
