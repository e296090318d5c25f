#include "runtime/whisper/TranscriptText.h"

#include <gtest/gtest.h>

namespace kestrune::runtime::whisper {
namespace {

// Expected values are Python's bytes.decode("utf-8", errors="replace"), str.strip() and
// len(b) / len(zlib.compress(b)).
TEST(TranscriptText, RepairsUtf8LikeAReplacingDecoder)
{
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain", "plain"},
        {"\xe2\x82 x\xff\xf0\x9f\x98\x80\xed\xa0\x80", "\xef\xbf\xbd x\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},
        {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repairUtf8(c.bytes), c.text) << c.bytes;
}

TEST(TranscriptText, TrimsUnicodeWhitespace)
{
    EXPECT_EQ(trimWhitespace(" \xe3\x80\x80 a b\x1f\t"), "a b");
    EXPECT_EQ(trimWhitespace(" hello"), "hello");
    EXPECT_EQ(trimWhitespace("\xc2\xa0"), "");
    EXPECT_EQ(trimWhitespace(""), "");
}

TEST(TranscriptText, CompressionRatioIsBytesOverZlibBytes)
{
    EXPECT_DOUBLE_EQ(compressionRatio(""), 0.0);
    EXPECT_DOUBLE_EQ(compressionRatio("hello"), 5.0 / 13);
    EXPECT_DOUBLE_EQ(compressionRatio("the the the the the the the the the the the the the the the the the the the the end"),
                     83.0 / 18);
    EXPECT_DOUBLE_EQ(compressionRatio("And so my fellow Americans, ask not what your country can do for you, ask what "
                                      "you can do for your country."),
                     107.0 / 79);
}

} // namespace
} // namespace kestrune::runtime::whisper
