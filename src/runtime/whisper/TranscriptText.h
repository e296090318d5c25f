#pragma once

#include <string>
#include <string_view>

namespace kestrune::runtime::whisper {

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD (what decoding with
// errors="replace" gives; a sample limit can cut a character's tokens apart).
std::string repairUtf8(std::string_view bytes);

// Without leading and trailing white space (Unicode's White_Space and the ASCII separators).
std::string_view trimWhitespace(std::string_view text);

// UTF-8 bytes of the text ÷ their zlib-compressed size: high for repetitive text.
double compressionRatio(std::string_view text);

} // namespace kestrune::runtime::whisper
