#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune::runtime {
class WhisperFile;
}

namespace kestrune::runtime::whisper {

// The ids of Whisper's special tokens. They are not stored in the model file; they follow from
// n_vocab: 51864 English-only, 51865 multilingual (99 languages), 51866 large-v3 family (100).
struct SpecialTokens {
    int endOfText = 0;
    int startOfTranscript = 0;
    int firstLanguage = 0;
    int languageCount = 0;
    int translate = 0;
    int transcribe = 0;
    int startOfLm = 0;
    int startOfPrevious = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int timestampBegin = 0;

    // Throws ModelFileError for a vocabulary size no Whisper model has.
    static SpecialTokens forVocabularySize(int nVocab);
};

// The language codes of Whisper's language tokens, in token order (the first is "en").
std::span<const std::string_view> whisperLanguageCodes();

// Byte-level BPE over the model's own vocabulary: a token's id is its merge rank, so encoding
// repeatedly merges the adjacent pair whose joined bytes have the lowest id. Text is first split
// into words the way GPT-2 does (contractions, letter runs, digit runs, punctuation runs, each
// optionally after one space; whitespace runs leave their last space to the next word).
class Tokenizer {
public:
    // Throws ModelFileError when n_vocab is not a Whisper size or a single byte has no token.
    Tokenizer(std::vector<std::string> vocabulary, int nVocab);
    static Tokenizer fromFile(const WhisperFile& file);

    std::vector<int> encode(std::string_view text) const;
    // UTF-8 text of the ids; special tokens (and ids outside the vocabulary) are skipped.
    std::string decode(std::span<const int> ids) const;
    // The bytes of one token, or its name ("<|en|>", "<|0.00|>") for a special token.
    std::string tokenText(int id) const;

    const SpecialTokens& special() const { return special_; }
    // Every id at or above this one is a special token.
    int firstSpecialToken() const { return special_.endOfText; }
    int vocabularySize() const { return nVocab_; }
    bool isMultilingual() const { return nVocab_ >= 51865; }

    std::optional<int> languageToken(std::string_view code) const;
    std::optional<std::string_view> languageCode(int token) const;

private:
    void encodeWord(std::string_view word, std::vector<int>& out) const;
    int rankOf(std::string_view bytes) const;

    std::vector<std::string> vocabulary_;
    std::unordered_map<std::string, int> ranks_;
    SpecialTokens special_;
    int nVocab_ = 0;
};

} // namespace kestrune::runtime::whisper
