#include "runtime/whisper/WhisperModel.h"

#include "runtime/compute/Attention.h"
#include "runtime/compute/Dequantize.h"
#include "runtime/compute/Kernels.h"
#include "runtime/ggml/ModelFileError.h"

#include <algorithm>
#include <stdexcept>

namespace kestrune::runtime::whisper {

namespace {

constexpr float layerNormEpsilon = 1e-5f;

std::vector<float> toFloats(const TensorView& tensor)
{
    std::vector<float> values(static_cast<std::size_t>(tensor.elementCount()));
    dequantize(tensor, values.data());
    return values;
}

const WhisperFile& requireWeights(const WhisperFile& file)
{
    if (file.isVocabularyOnly())
        throw ModelFileError("model file holds a vocabulary but no weights");
    return file;
}

float* rowAt(std::vector<float>& v, std::int64_t row, std::int64_t width)
{
    return v.data() + row * width;
}

} // namespace

WhisperModel::WhisperModel(WhisperFile file)
    : file_(std::move(file))
    , tokenizer_(Tokenizer::fromFile(requireWeights(file_)))
    , logMel_(file_.melFilters(), file_.hparams().nMels)
    , conv1_(file_.tensors().get("encoder.conv1.weight"), file_.tensors().get("encoder.conv1.bias"), 1, 1)
    , conv2_(file_.tensors().get("encoder.conv2.weight"), file_.tensors().get("encoder.conv2.bias"), 2, 1)
{
    const TensorTable& t = file_.tensors();
    audioPositions_ = toFloats(t.get("encoder.positional_embedding"));
    for (int i = 0; i < hparams().nAudioLayer; ++i)
        encoderBlocks_.push_back(loadBlock("encoder.blocks." + std::to_string(i), false));
    encoderNormWeight_ = toFloats(t.get("encoder.ln_post.weight"));
    encoderNormBias_ = toFloats(t.get("encoder.ln_post.bias"));

    textPositions_ = toFloats(t.get("decoder.positional_embedding"));
    tokenEmbedding_ = t.get("decoder.token_embedding.weight");
    // The output projection shares the token embedding: logits = x · Eᵀ.
    logitsProjection_ = Linear(tokenEmbedding_, nullptr);
    for (int i = 0; i < hparams().nTextLayer; ++i)
        decoderBlocks_.push_back(loadBlock("decoder.blocks." + std::to_string(i), true));
    decoderNormWeight_ = toFloats(t.get("decoder.ln.weight"));
    decoderNormBias_ = toFloats(t.get("decoder.ln.bias"));
}

WhisperModel WhisperModel::load(const std::filesystem::path& path)
{
    return WhisperModel(WhisperFile::open(path));
}

WhisperModel::Attention WhisperModel::loadAttention(const std::string& prefix, const std::string& norm) const
{
    const TensorTable& t = file_.tensors();
    Attention a;
    a.query = Linear(t.get(prefix + ".query.weight"), t.get(prefix + ".query.bias"));
    a.key = Linear(t.get(prefix + ".key.weight"), nullptr);
    a.value = Linear(t.get(prefix + ".value.weight"), t.get(prefix + ".value.bias"));
    a.out = Linear(t.get(prefix + ".out.weight"), t.get(prefix + ".out.bias"));
    a.normWeight = toFloats(t.get(norm + ".weight"));
    a.normBias = toFloats(t.get(norm + ".bias"));
    return a;
}

WhisperModel::Block WhisperModel::loadBlock(const std::string& prefix, bool cross) const
{
    const TensorTable& t = file_.tensors();
    Block b;
    b.self = loadAttention(prefix + ".attn", prefix + ".attn_ln");
    if (cross)
        b.cross = loadAttention(prefix + ".cross_attn", prefix + ".cross_attn_ln");
    b.mlpUp = Linear(t.get(prefix + ".mlp.0.weight"), t.get(prefix + ".mlp.0.bias"));
    b.mlpDown = Linear(t.get(prefix + ".mlp.2.weight"), t.get(prefix + ".mlp.2.bias"));
    b.mlpNormWeight = toFloats(t.get(prefix + ".mlp_ln.weight"));
    b.mlpNormBias = toFloats(t.get(prefix + ".mlp_ln.bias"));
    return b;
}

// x += W₂·GELU(W₁·LN(x) + b₁) + b₂ for `rows` rows.
void WhisperModel::mlp(const Block& block, float* x, std::int64_t rows, std::vector<float>& scratch) const
{
    const std::int64_t width = block.mlpUp.inFeatures();
    const std::int64_t hidden = block.mlpUp.outFeatures();
    scratch.resize(static_cast<std::size_t>(rows * (2 * width + hidden)));
    float* normed = scratch.data();
    float* up = normed + rows * width;
    float* down = up + rows * hidden;
    layerNorm(x, rows, width, block.mlpNormWeight.data(), block.mlpNormBias.data(), layerNormEpsilon, normed);
    block.mlpUp.forward(normed, rows, up);
    gelu(up, rows * hidden);
    block.mlpDown.forward(up, rows, down);
    addInPlace(x, down, rows * width);
}

std::vector<float> WhisperModel::logMel(std::span<const float> samples) const
{
    return logMel_.compute(samples, melFrames());
}

EncodedAudio WhisperModel::encode(std::span<const float> mel) const
{
    const auto& h = hparams();
    const std::int64_t melFrameCount = melFrames();
    if (static_cast<std::int64_t>(mel.size()) != h.nMels * melFrameCount)
        throw std::invalid_argument("encoder input must be " + std::to_string(h.nMels) + " x " +
                                    std::to_string(melFrameCount) + " log-mel values");
    const std::int64_t width = h.nAudioState;
    const std::int64_t convFrames = conv1_.outputLength(melFrameCount);
    std::vector<float> front(static_cast<std::size_t>(convFrames * width));
    conv1_.forward(mel.data(), melFrameCount, Conv1d::InputLayout::channelsFirst, front.data());
    gelu(front.data(), static_cast<std::int64_t>(front.size()));

    EncodedAudio out;
    out.frames = conv2_.outputLength(convFrames);
    out.width = width;
    out.values.resize(static_cast<std::size_t>(out.frames * width));
    float* x = out.values.data();
    conv2_.forward(front.data(), convFrames, Conv1d::InputLayout::framesFirst, x);
    gelu(x, out.frames * width);
    addInPlace(x, audioPositions_.data(), out.frames * width);

    const std::int64_t n = out.frames;
    std::vector<float> normed(static_cast<std::size_t>(n * width)), q(normed.size()), k(normed.size()),
        v(normed.size()), attended(normed.size()), scratch;
    for (const Block& block : encoderBlocks_) {
        const Attention& a = block.self;
        layerNorm(x, n, width, a.normWeight.data(), a.normBias.data(), layerNormEpsilon, normed.data());
        a.query.forward(normed.data(), n, q.data());
        a.key.forward(normed.data(), n, k.data());
        a.value.forward(normed.data(), n, v.data());
        multiHeadAttention({q.data(), width}, {k.data(), width}, {v.data(), width},
                           {n, n, h.nAudioHead, width, false}, attended.data(), width);
        a.out.forward(attended.data(), n, normed.data());
        addInPlace(x, normed.data(), n * width);
        mlp(block, x, n, scratch);
    }
    layerNorm(x, n, width, encoderNormWeight_.data(), encoderNormBias_.data(), layerNormEpsilon, x);
    return out;
}

WhisperModel::Decoder::Decoder(const WhisperModel& model, const EncodedAudio& audio)
    : model_(model), audioFrames_(audio.frames)
{
    const auto& h = model.hparams();
    if (audio.width != h.nTextState || audio.frames <= 0 ||
        static_cast<std::int64_t>(audio.values.size()) != audio.frames * audio.width)
        throw std::invalid_argument("the encoded audio does not fit this model's decoder");
    const std::int64_t width = h.nTextState;
    for (const Block& block : model.decoderBlocks_) {
        crossKeys_.emplace_back(audio.values.size());
        crossValues_.emplace_back(audio.values.size());
        block.cross.key.forward(audio.values.data(), audio.frames, crossKeys_.back().data());
        block.cross.value.forward(audio.values.data(), audio.frames, crossValues_.back().data());
        selfKeys_.emplace_back(static_cast<std::size_t>(h.nTextCtx * width));
        selfValues_.emplace_back(static_cast<std::size_t>(h.nTextCtx * width));
    }
}

std::vector<float> WhisperModel::Decoder::feed(std::span<const int> tokens)
{
    const auto& h = model_.hparams();
    const auto n = static_cast<std::int64_t>(tokens.size());
    if (n == 0)
        throw std::invalid_argument("the decoder needs at least one token");
    if (length_ + n > h.nTextCtx)
        throw std::invalid_argument("the token sequence would exceed the decoder context of " +
                                    std::to_string(h.nTextCtx) + " tokens");
    const std::int64_t width = h.nTextState;
    std::vector<float> x(static_cast<std::size_t>(n * width));
    const TensorView& embedding = model_.tokenEmbedding_;
    for (std::int64_t i = 0; i < n; ++i) {
        const int token = tokens[static_cast<std::size_t>(i)];
        if (token < 0 || token >= h.nVocab)
            throw std::invalid_argument("token id " + std::to_string(token) + " is outside the vocabulary");
        dequantizeRow(embedding.type, embedding.data + static_cast<std::size_t>(token) * embedding.rowBytes(),
                      rowAt(x, i, width), width);
        addInPlace(rowAt(x, i, width), model_.textPositions_.data() + (length_ + i) * width, width);
    }

    std::vector<float> normed(x.size()), q(x.size()), attended(x.size()), scratch;
    for (std::size_t l = 0; l < model_.decoderBlocks_.size(); ++l) {
        const Block& block = model_.decoderBlocks_[l];
        const Attention& self = block.self;
        layerNorm(x.data(), n, width, self.normWeight.data(), self.normBias.data(), layerNormEpsilon, normed.data());
        self.query.forward(normed.data(), n, q.data());
        self.key.forward(normed.data(), n, rowAt(selfKeys_[l], length_, width));
        self.value.forward(normed.data(), n, rowAt(selfValues_[l], length_, width));
        multiHeadAttention({q.data(), width}, {selfKeys_[l].data(), width}, {selfValues_[l].data(), width},
                           {n, length_ + n, h.nTextHead, width, true}, attended.data(), width);
        self.out.forward(attended.data(), n, normed.data());
        addInPlace(x.data(), normed.data(), n * width);

        const Attention& cross = block.cross;
        layerNorm(x.data(), n, width, cross.normWeight.data(), cross.normBias.data(), layerNormEpsilon, normed.data());
        cross.query.forward(normed.data(), n, q.data());
        multiHeadAttention({q.data(), width}, {crossKeys_[l].data(), width}, {crossValues_[l].data(), width},
                           {n, audioFrames_, h.nTextHead, width, false}, attended.data(), width);
        cross.out.forward(attended.data(), n, normed.data());
        addInPlace(x.data(), normed.data(), n * width);

        model_.mlp(block, x.data(), n, scratch);
    }
    length_ += static_cast<int>(n);

    // Only the last position's logits are needed.
    float* last = rowAt(x, n - 1, width);
    layerNorm(last, 1, width, model_.decoderNormWeight_.data(), model_.decoderNormBias_.data(), layerNormEpsilon, last);
    std::vector<float> logits(static_cast<std::size_t>(h.nVocab));
    model_.logitsProjection_.forward(last, 1, logits.data());
    return logits;
}

std::vector<int> greedyDecode(const WhisperModel& model, const EncodedAudio& audio, std::span<const int> prefix,
                              int maxTokens)
{
    WhisperModel::Decoder decoder(model, audio);
    std::vector<int> tokens;
    if (maxTokens <= 0)
        return tokens;
    auto logits = decoder.feed(prefix);
    while (true) {
        const int next = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        if (next == model.tokenizer().special().endOfText)
            break;
        tokens.push_back(next);
        if (static_cast<int>(tokens.size()) == maxTokens || decoder.length() == model.maxTokenContext())
            break;
        const int fed[] = {next};
        logits = decoder.feed(fed);
    }
    return tokens;
}

std::vector<LanguageProbability> detectLanguage(const WhisperModel& model, const EncodedAudio& audio)
{
    WhisperModel::Decoder decoder(model, audio);
    const int start[] = {model.tokenizer().special().startOfTranscript};
    return languageProbabilities(model.tokenizer(), decoder.feed(start));
}

std::vector<int> transcriptPrefix(const Tokenizer& tokenizer, const std::string& language)
{
    const SpecialTokens& s = tokenizer.special();
    std::vector<int> prefix{s.startOfTranscript};
    if (tokenizer.isMultilingual()) {
        if (!language.empty()) {
            const auto token = tokenizer.languageToken(language);
            if (!token)
                throw std::invalid_argument("unknown language code '" + language + "'");
            prefix.push_back(*token);
        }
        prefix.push_back(s.transcribe);
    }
    prefix.push_back(s.noTimestamps);
    return prefix;
}

} // namespace kestrune::runtime::whisper
