#include "runtime/whisper/TranscriptText.h"

#include <stdexcept>
#include <unicode/uchar.h>
#include <vector>
#include <zlib.h>

namespace kestrune::runtime::whisper {

namespace {

constexpr std::string_view replacement = "\xef\xbf\xbd";

// Length of a well-formed sequence whose lead byte is `lead`, and the range its second byte must
// lie in; 0 for a byte that cannot start one.
struct Lead {
    int length;
    unsigned char low;
    unsigned char high;
};

Lead leadOf(unsigned char b)
{
    if (b < 0x80)
        return {1, 0, 0};
    if (b >= 0xc2 && b <= 0xdf)
        return {2, 0x80, 0xbf};
    if (b == 0xe0)
        return {3, 0xa0, 0xbf};
    if (b == 0xed)
        return {3, 0x80, 0x9f};
    if (b >= 0xe1 && b <= 0xef)
        return {3, 0x80, 0xbf};
    if (b == 0xf0)
        return {4, 0x90, 0xbf};
    if (b >= 0xf1 && b <= 0xf3)
        return {4, 0x80, 0xbf};
    if (b == 0xf4)
        return {4, 0x80, 0x8f};
    return {0, 0, 0};
}

// The code point at `at` and its length; a byte that does not start a whole sequence stands alone.
char32_t codePointAt(std::string_view text, std::size_t at, std::size_t& length)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    length = static_cast<std::size_t>(leadOf(lead).length);
    if (length == 0 || at + length > text.size()) {
        length = 1;
        return U'\uFFFD';
    }
    char32_t value = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k)
        value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3f);
    return value;
}

bool isSpace(char32_t c)
{
    // Python's str.strip also removes the ASCII file, group, record and unit separators.
    return (c >= 0x1c && c <= 0x1f) || u_isUWhiteSpace(static_cast<UChar32>(c));
}

} // namespace

std::string repairUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Lead lead = leadOf(static_cast<unsigned char>(bytes[i]));
        if (lead.length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < static_cast<std::size_t>(lead.length) && i + k < bytes.size(); ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            const bool fits = k == 1 ? (b >= lead.low && b <= lead.high) : (b >= 0x80 && b <= 0xbf);
            if (!fits)
                break;
        }
        if (k == static_cast<std::size_t>(lead.length))
            out.append(bytes.substr(i, k));
        else
            out += replacement;
        i += k;
    }
    return out;
}

std::string_view trimWhitespace(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!isSpace(codePointAt(text, begin, length)))
            break;
        begin += length;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        std::size_t length = 0;
        if (!isSpace(codePointAt(text, at, length)))
            end = at + length;
        at += length;
    }
    return text.substr(begin, end - begin);
}

double compressionRatio(std::string_view text)
{
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> compressed(size);
    if (compress2(compressed.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib could not compress the transcript");
    return static_cast<double>(text.size()) / static_cast<double>(size);
}

} // namespace kestrune::runtime::whisper
