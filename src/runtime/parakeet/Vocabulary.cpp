#include "runtime/parakeet/Vocabulary.h"

#include <cctype>

namespace kestrune::runtime::parakeet {

namespace {

const std::string spaceMark = "\xE2\x96\x81"; // U+2581 LOWER ONE EIGHTH BLOCK

std::string surfaceOf(const std::string& piece)
{
    if (piece == "<unk>")
        return " \xE2\x81\x87 "; // U+2047, SentencePiece's rendering of an unknown piece
    if (piece == "<s>" || piece == "</s>" || piece == "<pad>")
        return {};
    if (piece.size() == 6 && piece.starts_with("<0x") && piece.ends_with(">") &&
        std::isxdigit(static_cast<unsigned char>(piece[3])) && std::isxdigit(static_cast<unsigned char>(piece[4])))
        return std::string(1, static_cast<char>(std::stoi(piece.substr(3, 2), nullptr, 16)));
    std::string text;
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.compare(i, spaceMark.size(), spaceMark) == 0) {
            text += ' ';
            i += spaceMark.size();
        } else {
            text += piece[i++];
        }
    }
    return text;
}

} // namespace

Vocabulary::Vocabulary(std::vector<std::string> pieces)
    : pieces_(std::move(pieces))
{
    surfaces_.reserve(pieces_.size());
    for (const std::string& piece : pieces_)
        surfaces_.push_back(surfaceOf(piece));
}

std::string Vocabulary::decode(std::span<const int> ids) const
{
    std::string text;
    for (const int id : ids)
        if (id >= 0 && static_cast<std::size_t>(id) < surfaces_.size())
            text += surfaces_[static_cast<std::size_t>(id)];
    if (text.starts_with(' '))
        text.erase(0, 1);
    return text;
}

} // namespace kestrune::runtime::parakeet
