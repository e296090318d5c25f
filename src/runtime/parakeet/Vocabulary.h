#pragma once

#include <span>
#include <string>
#include <vector>

namespace kestrune::runtime::parakeet {

// The model's sentence pieces and how token ids become text, as SentencePiece decodes them: the
// pieces concatenated, "▁" (U+2581) standing for a space, one leading space dropped; byte pieces
// "<0xHH>" give their byte, "<unk>" gives " ⁇ ", other control pieces ("<s>", "</s>", "<pad>")
// nothing. Ids outside the vocabulary (the blank) give nothing.
class Vocabulary {
public:
    explicit Vocabulary(std::vector<std::string> pieces);

    std::size_t size() const { return pieces_.size(); }
    const std::string& piece(int id) const { return pieces_.at(static_cast<std::size_t>(id)); }
    std::string decode(std::span<const int> ids) const;

private:
    std::vector<std::string> pieces_;
    std::vector<std::string> surfaces_; // what each piece contributes to the text
};

} // namespace kestrune::runtime::parakeet
