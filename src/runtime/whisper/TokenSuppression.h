#pragma once

#include "runtime/whisper/Tokenizer.h"

#include <vector>

namespace kestrune::runtime::whisper {

// Tokens that start speaker tags and annotations rather than speech ("[", "(", "♪", " -" at the
// start of a word…), found by encoding the reference's list of such symbols with this model's
// vocabulary. Hyphens and apostrophes inside words stay allowed. Sorted, without duplicates.
std::vector<int> nonSpeechTokens(const Tokenizer& tokenizer);

// What decoding never samples: the non-speech tokens, the task and start tokens and
// <|nospeech|> (whose probability is read separately). Sorted.
std::vector<int> suppressedTokens(const Tokenizer& tokenizer);

} // namespace kestrune::runtime::whisper
