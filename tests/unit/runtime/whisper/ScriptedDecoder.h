#pragma once

#include "runtime/whisper/TokenDecoder.h"
#include "runtime/whisper/Tokenizer.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::runtime::whisper::test {

// A vocabulary of the 256 byte tokens (stored damaged, as older converters wrote them, so the
// tokenizer restores them from their order) followed by a few words: ids 256… in order.
inline Tokenizer wordTokenizer(const std::vector<std::string>& words, int nVocab = 51864)
{
    std::vector<std::string> vocabulary(256, "\xef\xbf\xbd");
    vocabulary.insert(vocabulary.end(), words.begin(), words.end());
    return Tokenizer(std::move(vocabulary), nVocab);
}

// Logits with every token far below the named ones.
inline std::vector<float> logitsWith(int nVocab, std::initializer_list<std::pair<int, float>> values)
{
    std::vector<float> logits(static_cast<std::size_t>(nVocab), -1e4f);
    for (const auto& [token, logit] : values)
        logits[static_cast<std::size_t>(token)] = logit;
    return logits;
}

// A decoder whose next-token logits are a function of the whole sequence fed so far. It fails when
// fed past the context.
class ScriptedDecoder final : public TokenDecoder {
public:
    using Script = std::function<std::vector<float>(const std::vector<int>& sequence)>;

    ScriptedDecoder(Script script, int context = 448) : script_(std::move(script)), context_(context) {}

    std::vector<float> feed(std::span<const int> tokens) override
    {
        sequence_.insert(sequence_.end(), tokens.begin(), tokens.end());
        if (static_cast<int>(sequence_.size()) > context_)
            throw std::invalid_argument("fed past the context");
        return script_(sequence_);
    }
    void reset() override { sequence_.clear(); }

    // What the current pass has fed: its prefix, then every sampled token but the last.
    const std::vector<int>& sequence() const { return sequence_; }

private:
    Script script_;
    int context_;
    std::vector<int> sequence_;
};

} // namespace kestrune::runtime::whisper::test
