#pragma once

#include "runtime/compute/Conv1d.h"
#include "runtime/compute/FloatTable.h"
#include "runtime/compute/Linear.h"
#include "runtime/compute/Precision.h"
#include "runtime/ggml/WhisperFile.h"
#include "runtime/memory/PageBuffer.h"
#include "runtime/whisper/LanguageDetection.h"
#include "runtime/whisper/LogMel.h"
#include "runtime/whisper/Tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kestrune::runtime::whisper {

// The encoder output of one 30-second window: [audioContext][audioWidth], row-major.
struct EncodedAudio {
    std::int64_t frames = 0;
    std::int64_t width = 0;
    std::vector<float> values;
};

// A Whisper model of any size (tiny to large-v3-turbo, 80 or 128 mels, English-only or
// multilingual) loaded from a ggml file. Weights stay in the model's bytes in their stored
// types; only the small vectors (biases, norms, positional embeddings) are copied out.
// The model is immutable after loading and may be shared by several decoders. Its precision
// decides how the encoder and the decoders it starts multiply (see Precision).
class WhisperModel {
public:
    // Throws ModelFileError for a file that is malformed or holds only a vocabulary.
    explicit WhisperModel(WhisperFile file, Precision precision = Precision::exact);
    static WhisperModel load(const std::filesystem::path& path, Precision precision = Precision::exact);

    const WhisperHParams& hparams() const { return file_.hparams(); }
    const Tokenizer& tokenizer() const { return tokenizer_; }
    bool isMultilingual() const { return tokenizer_.isMultilingual(); }
    Precision precision() const { return precision_; }
    // The longest token sequence the decoder takes (prompt, prefix and output together).
    int maxTokenContext() const { return file_.hparams().nTextCtx; }
    // The mel frames one encoder window takes (3000 for every published model: 30 s).
    std::int64_t melFrames() const { return 2 * std::int64_t{file_.hparams().nAudioCtx}; }

    // [nMels][melFrames()] log-mel spectrogram of up to 30 s of 16 kHz mono samples.
    std::vector<float> logMel(std::span<const float> samples) const;
    // Runs the encoder over a [nMels][melFrames()] spectrogram.
    EncodedAudio encode(std::span<const float> mel) const;

    class Decoder;

private:
    struct Attention {
        Linear query, key, value, out;
        std::vector<float> normWeight, normBias;
    };
    struct Block {
        Attention self;
        Attention cross; // decoder blocks only
        Linear mlpUp, mlpDown;
        std::vector<float> mlpNormWeight, mlpNormBias;
    };

    Attention loadAttention(const std::string& prefix, const std::string& norm) const;
    Block loadBlock(const std::string& prefix, bool cross) const;
    // x += W₂·GELU(W₁·LN(x) + b₁) + b₂ for `rows` rows, at most `hidden.size() / 4·width` at a time.
    void mlp(const Block& block, float* x, std::int64_t rows, float* normed, std::span<float> hidden) const;

    WhisperFile file_;
    Precision precision_;
    Tokenizer tokenizer_;
    LogMel logMel_;
    Conv1d conv1_;
    Conv1d conv2_;
    FloatTable audioPositions_;
    std::vector<Block> encoderBlocks_;
    std::vector<float> encoderNormWeight_, encoderNormBias_;
    FloatTable textPositions_;
    TensorView tokenEmbedding_;
    Linear logitsProjection_;
    std::vector<Block> decoderBlocks_;
    std::vector<float> decoderNormWeight_, decoderNormBias_;
};

// One decoding pass over one encoded window, with a key/value cache: the cross-attention keys
// and values are computed once from the audio (with Precision::fast as bytes where the CPU has
// the kernels for them, else float16: a quarter or half of what every step would read in
// float32), the self-attention ones grow by one row per fed token. Feeding tokens
// returns the logits that follow the last one. Every buffer a step needs is allocated once.
class WhisperModel::Decoder {
public:
    Decoder(const WhisperModel& model, const EncodedAudio& audio);

    // Appends tokens to the sequence and returns the n_vocab logits after the last of them.
    // Throws std::invalid_argument when a token is out of range or the context would overflow.
    std::vector<float> feed(std::span<const int> tokens);
    // The same without a copy: the view stays valid until the next call.
    std::span<const float> advance(std::span<const int> tokens);
    // Forgets the tokens fed so far; the audio stays.
    void reset() { length_ = 0; }
    int length() const { return length_; }

private:
    // Grows the step buffers to take `tokens` rows at once.
    void reserveRows(std::int64_t tokens);

    const WhisperModel& model_;
    std::int64_t audioFrames_;
    TensorType crossType_;             // unless bytes
    bool byteCross_;                   // the audio's keys and values as bytes (ByteCache.h)
    std::int64_t crossCapacity_;       // positions per head
    std::size_t crossLayerBytes_;      // keys or values of one layer
    PageBuffer<std::byte> crossCache_; // per layer: keys, then values, head by head
    PageBuffer<float> selfCache_;      // per layer: keys, then values, head by head, nTextCtx rows
    std::int64_t rowsReserved_ = 0;
    std::vector<float> x_, normed_, q_, k_, v_, attended_, hidden_, logits_;
    int length_ = 0;
};

// Greedy decoding: feeds `prefix`, then repeatedly appends the most likely token, at most
// `maxTokens` times or until the end-of-text token (not included) or the context is full.
std::vector<int> greedyDecode(const WhisperModel& model, const EncodedAudio& audio,
                              std::span<const int> prefix, int maxTokens);

// The probability of each language after the start-of-transcript token: a softmax over the
// language tokens only, highest first.
std::vector<LanguageProbability> detectLanguage(const WhisperModel& model, const EncodedAudio& audio);

// The sequence that starts a transcript without timestamps: start-of-transcript, then for a
// multilingual model the language (when given) and the transcribe task, then no-timestamps.
std::vector<int> transcriptPrefix(const Tokenizer& tokenizer, const std::string& language = {});

} // namespace kestrune::runtime::whisper
