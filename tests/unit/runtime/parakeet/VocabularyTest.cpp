#include "runtime/parakeet/Vocabulary.h"

#include <gtest/gtest.h>

namespace kestrune::runtime::parakeet {
namespace {

TEST(Vocabulary, DecodesPiecesAsSentencePieceDoes)
{
    const Vocabulary vocabulary({"<unk>", "\xE2\x96\x81" "ask", "\xE2\x96\x81" "not", "ing", ",", "<0xC3>", "<0xA9>",
                                 "\xE2\x96\x81" "caf", "<s>", "<0xZZ>", "\xE2\x96\x81"});
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    const Case cases[] = {
        {{1, 2}, "ask not"},                  // one leading space dropped
        {{1, 3, 4, 2}, "asking, not"},        // pieces without a mark join the previous word
        {{7, 5, 6}, "caf\xC3\xA9"},           // byte pieces give their bytes
        {{3, 1}, "ing ask"},                  // a first piece without a mark keeps its start
        {{8, 1, 10, 2}, "ask  not"},          // control pieces vanish; a lone mark is a space
        {{1, 0, 2}, "ask \xE2\x81\x87  not"}, // the unknown piece as SentencePiece renders it
        {{9}, "<0xZZ>"},                      // not a byte piece: literal
        {{1, 11, -1, 2}, "ask not"},          // ids outside the vocabulary (the blank) vanish
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vocabulary.decode(c.ids), c.text) << ::testing::PrintToString(c.ids);
}

} // namespace
} // namespace kestrune::runtime::parakeet
