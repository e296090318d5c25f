#include "runtime/whisper/WhisperModel.h"

#include "runtime/compute/Attention.h"
#include "runtime/compute/ByteCache.h"
#include "runtime/compute/Dequantize.h"
#include "runtime/compute/Half.h"
#include "runtime/compute/Kernels.h"
#include "runtime/ggml/ModelFileError.h"
#include "runtime/memory/PageBuffer.h"
#include "runtime/memory/ScratchPages.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <cstring>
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

// Rows of the encoder's MLP computed at a time (its inner activations are four times as wide).
constexpr std::int64_t mlpRows = 512;

// Copies rows [count][width] (positions first … first + count − 1) into a cache that keeps each
// head's positions together: position j of head h at element (h·capacity + j)·(width / heads).
void storeHeadMajor(const float* rows, std::int64_t count, std::int64_t heads, std::int64_t width, TensorType type,
                    std::byte* cache, std::int64_t capacity, std::int64_t first)
{
    const std::int64_t headWidth = width / heads;
    const std::size_t element = blockBytes(type);
    parallelRanges(count, piecesFor(static_cast<double>(count * width), elementwiseMinimum), 1,
                   [&](std::int64_t begin, std::int64_t end) {
                       for (std::int64_t j = begin; j < end; ++j)
                           for (std::int64_t hd = 0; hd < heads; ++hd) {
                               const float* src = rows + j * width + hd * headWidth;
                               std::byte* dst = cache + static_cast<std::size_t>((hd * capacity + first + j) * headWidth) * element;
                               if (type == TensorType::F16)
                                   floatToHalfRow(src, reinterpret_cast<std::uint16_t*>(dst), headWidth);
                               else
                                   std::memcpy(dst, src, static_cast<std::size_t>(headWidth) * sizeof(float));
                           }
                   });
}

} // namespace

WhisperModel::WhisperModel(WhisperFile file, Precision precision)
    : file_(std::move(file))
    , precision_(precision)
    , tokenizer_(Tokenizer::fromFile(requireWeights(file_)))
    , logMel_(file_.melFilters(), file_.hparams().nMels)
    , conv1_(file_.tensors().get("encoder.conv1.weight"), file_.tensors().get("encoder.conv1.bias"), 1, 1)
    , conv2_(file_.tensors().get("encoder.conv2.weight"), file_.tensors().get("encoder.conv2.bias"), 2, 1)
{
    const TensorTable& t = file_.tensors();
    audioPositions_ = FloatTable(t.get("encoder.positional_embedding"));
    for (int i = 0; i < hparams().nAudioLayer; ++i)
        encoderBlocks_.push_back(loadBlock("encoder.blocks." + std::to_string(i), false));
    encoderNormWeight_ = toFloats(t.get("encoder.ln_post.weight"));
    encoderNormBias_ = toFloats(t.get("encoder.ln_post.bias"));

    textPositions_ = FloatTable(t.get("decoder.positional_embedding"));
    tokenEmbedding_ = t.get("decoder.token_embedding.weight");
    // The output projection shares the token embedding: logits = x · Eᵀ.
    logitsProjection_ = Linear(tokenEmbedding_, nullptr);
    for (int i = 0; i < hparams().nTextLayer; ++i)
        decoderBlocks_.push_back(loadBlock("decoder.blocks." + std::to_string(i), true));
    decoderNormWeight_ = toFloats(t.get("decoder.ln.weight"));
    decoderNormBias_ = toFloats(t.get("decoder.ln.bias"));
}

WhisperModel WhisperModel::load(const std::filesystem::path& path, Precision precision)
{
    return WhisperModel(WhisperFile::open(path), precision);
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

void WhisperModel::mlp(const Block& block, float* x, std::int64_t rows, float* normed, std::span<float> hidden) const
{
    const std::int64_t width = block.mlpUp.inFeatures();
    const std::int64_t inner = block.mlpUp.outFeatures();
    const std::int64_t chunk = static_cast<std::int64_t>(hidden.size()) / inner;
    for (std::int64_t first = 0; first < rows; first += chunk) {
        const std::int64_t n = std::min(chunk, rows - first);
        float* xc = x + first * width;
        float* nc = normed + first * width;
        if (block.mlpUp.takesBf16Rows(n, precision_) && block.mlpDown.takesBf16Rows(n, precision_)) {
            // The normalised rows and the inner activations go to the products in bfloat16
            // straight away (in the same buffers, each dead before the next is written there).
            auto* normedRounded = reinterpret_cast<Bf16*>(nc);
            auto* hiddenRounded = reinterpret_cast<Bf16*>(hidden.data());
            layerNorm(xc, n, width, block.mlpNormWeight.data(), block.mlpNormBias.data(), layerNormEpsilon,
                      normedRounded);
            block.mlpUp.forwardBf16(normedRounded, n, hiddenRounded, Activation::gelu);
            block.mlpDown.forwardBf16(hiddenRounded, n, nc);
        } else {
            layerNorm(xc, n, width, block.mlpNormWeight.data(), block.mlpNormBias.data(), layerNormEpsilon, nc);
            block.mlpUp.forward(nc, n, hidden.data(), precision_, Activation::gelu);
            block.mlpDown.forward(hidden.data(), n, nc, precision_);
        }
        addInPlace(xc, nc, n * width);
    }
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
    EncodedAudio out;
    out.width = width;
    // One workspace for the window, returned to the system afterwards, in which every buffer takes
    // the room of others that are dead by then: q and k start out as the first convolution's
    // output, which is dead once the second one has read it; the attention writes into normed,
    // whose normalised rows the projections have read, and its projection into q; the MLP's inner
    // activations take the place of q, k and v.
    const std::int64_t convFrames = conv1_.outputLength(melFrameCount);
    out.frames = conv2_.outputLength(convFrames);
    const std::int64_t n = out.frames;
    const auto size = static_cast<std::size_t>(n * width);
    const auto hiddenSize = static_cast<std::size_t>(std::min<std::int64_t>(n, mlpRows) * 4 * width);
    PageBuffer<float> workspace(
        size + std::max({3 * size, hiddenSize, static_cast<std::size_t>(convFrames * width)}), Pages::now);
    float* normed = workspace.data();
    float* q = normed + size;
    float* k = q + size;
    float* v = k + size;
    const std::span<float> hidden(q, hiddenSize);
    float* front = q;
    conv1_.forward(mel.data(), melFrameCount, Conv1d::InputLayout::channelsFirst, front, precision_, Activation::gelu);
    out.values.resize(size);
    conv2_.forward(front, convFrames, Conv1d::InputLayout::framesFirst, out.values.data(), precision_,
                   Activation::gelu);
    float* x = out.values.data();
    addInPlace(x, audioPositions_.data(), n * width);

    for (const Block& block : encoderBlocks_) {
        const Attention& a = block.self;
        if (a.query.takesBf16Rows(n, precision_) && a.key.takesBf16Rows(n, precision_) &&
            a.value.takesBf16Rows(n, precision_)) {
            auto* normedRounded = reinterpret_cast<Bf16*>(normed);
            layerNorm(x, n, width, a.normWeight.data(), a.normBias.data(), layerNormEpsilon, normedRounded);
            a.query.forwardBf16(normedRounded, n, q);
            a.key.forwardBf16(normedRounded, n, k);
            a.value.forwardBf16(normedRounded, n, v);
        } else {
            layerNorm(x, n, width, a.normWeight.data(), a.normBias.data(), layerNormEpsilon, normed);
            a.query.forward(normed, n, q, precision_);
            a.key.forward(normed, n, k, precision_);
            a.value.forward(normed, n, v, precision_);
        }
        multiHeadAttention({q, width}, {k, width}, {v, width}, {n, n, h.nAudioHead, width, false}, normed, width,
                           precision_);
        a.out.forward(normed, n, q, precision_);
        addInPlace(x, q, n * width);
        mlp(block, x, n, normed, hidden);
    }
    layerNorm(x, n, width, encoderNormWeight_.data(), encoderNormBias_.data(), layerNormEpsilon, x);
    return out;
}

WhisperModel::Decoder::Decoder(const WhisperModel& model, const EncodedAudio& audio)
    : model_(model)
    , audioFrames_(audio.frames)
    , crossType_(model.precision() == Precision::fast ? TensorType::F16 : TensorType::F32)
    , byteCross_(model.precision() == Precision::fast && byteCacheRuns() &&
                 byteCacheTakes(model.hparams().nTextState / model.hparams().nTextHead))
    , crossCapacity_(byteCross_ ? byteCacheCapacity(audio.frames) : audio.frames)
{
    const auto& h = model.hparams();
    if (audio.width != h.nTextState || audio.frames <= 0 ||
        static_cast<std::int64_t>(audio.values.size()) != audio.frames * audio.width)
        throw std::invalid_argument("the encoded audio does not fit this model's decoder");
    const std::int64_t width = h.nTextState, headWidth = width / h.nTextHead;
    const std::size_t layers = model.decoderBlocks_.size();
    const std::size_t byteHead = byteCacheHeadBytes(crossCapacity_, headWidth);
    crossLayerBytes_ = byteCross_ ? static_cast<std::size_t>(h.nTextHead) * byteHead
                                    : static_cast<std::size_t>(audio.frames * width) * blockBytes(crossType_);
    crossCache_ = PageBuffer<std::byte>(2 * layers * crossLayerBytes_, Pages::now);
    const auto store = [&](const float* projected, std::byte* cache, bool values) {
        if (!byteCross_) {
            storeHeadMajor(projected, audio.frames, h.nTextHead, width, crossType_, cache, audio.frames, 0);
            return;
        }
        parallelFor(h.nTextHead, [&](std::int64_t head) {
            (values ? storeByteValues : storeByteKeys)(projected + head * headWidth, audio.frames, width, headWidth, 0,
                                                      crossCapacity_, cache + static_cast<std::size_t>(head) * byteHead);
        });
    };
    // Pages of the self-attention cache become resident only as tokens arrive.
    selfCache_ = PageBuffer<float>(2 * layers * static_cast<std::size_t>(h.nTextCtx * width));
    PageBuffer<float> projected(audio.values.size(), Pages::now);
    for (std::size_t l = 0; l < layers; ++l) {
        const Attention& cross = model.decoderBlocks_[l].cross;
        std::byte* keys = crossCache_.data() + 2 * l * crossLayerBytes_;
        cross.key.forward(audio.values.data(), audio.frames, projected.data(), model.precision());
        store(projected.data(), keys, false);
        cross.value.forward(audio.values.data(), audio.frames, projected.data(), model.precision());
        store(projected.data(), keys + crossLayerBytes_, true);
    }
    // The encoder's and these projections' scratch is not needed by the steps that follow.
    releaseScratch();
    reserveRows(1);
}

void WhisperModel::Decoder::reserveRows(std::int64_t tokens)
{
    if (tokens <= rowsReserved_)
        return;
    const auto& h = model_.hparams();
    const auto size = static_cast<std::size_t>(tokens * h.nTextState);
    for (auto* buffer : {&x_, &normed_, &q_, &k_, &v_, &attended_})
        buffer->resize(size);
    hidden_.resize(static_cast<std::size_t>(std::min<std::int64_t>(tokens, mlpRows)) * 4 * h.nTextState);
    logits_.resize(static_cast<std::size_t>(h.nVocab));
    rowsReserved_ = tokens;
}

std::vector<float> WhisperModel::Decoder::feed(std::span<const int> tokens)
{
    const auto logits = advance(tokens);
    return {logits.begin(), logits.end()};
}

std::span<const float> WhisperModel::Decoder::advance(std::span<const int> tokens)
{
    const auto& h = model_.hparams();
    const auto n = static_cast<std::int64_t>(tokens.size());
    if (n == 0)
        throw std::invalid_argument("the decoder needs at least one token");
    if (length_ + n > h.nTextCtx)
        throw std::invalid_argument("the token sequence would exceed the decoder context of " +
                                    std::to_string(h.nTextCtx) + " tokens");
    for (const int token : tokens)
        if (token < 0 || token >= h.nVocab)
            throw std::invalid_argument("token id " + std::to_string(token) + " is outside the vocabulary");
    reserveRows(n);
    const std::int64_t width = h.nTextState;
    const Precision precision = model_.precision();
    float* x = x_.data();
    const TensorView& embedding = model_.tokenEmbedding_;
    for (std::int64_t i = 0; i < n; ++i) {
        dequantizeRow(embedding.type,
                      embedding.data + static_cast<std::size_t>(tokens[static_cast<std::size_t>(i)]) * embedding.rowBytes(),
                      x + i * width, width);
        addInPlace(x + i * width, model_.textPositions_.data() + (length_ + i) * width, width);
    }

    const std::size_t selfLayer = static_cast<std::size_t>(h.nTextCtx * width);
    const std::int64_t keys = length_ + n;
    for (std::size_t l = 0; l < model_.decoderBlocks_.size(); ++l) {
        const Block& block = model_.decoderBlocks_[l];
        const Attention& self = block.self;
        auto* selfKeys = reinterpret_cast<std::byte*>(selfCache_.data() + 2 * l * selfLayer);
        auto* selfValues = reinterpret_cast<std::byte*>(selfCache_.data() + (2 * l + 1) * selfLayer);
        layerNorm(x, n, width, self.normWeight.data(), self.normBias.data(), layerNormEpsilon, normed_.data());
        const Linear* const projections[] = {&self.query, &self.key, &self.value};
        float* const projected[] = {q_.data(), k_.data(), v_.data()};
        Linear::forwardShared(projections, normed_.data(), n, projected, precision);
        storeHeadMajor(k_.data(), n, h.nTextHead, width, TensorType::F32, selfKeys, h.nTextCtx, length_);
        storeHeadMajor(v_.data(), n, h.nTextHead, width, TensorType::F32, selfValues, h.nTextCtx, length_);
        multiHeadAttention({q_.data(), width}, {TensorType::F32, selfKeys, h.nTextCtx},
                           {TensorType::F32, selfValues, h.nTextCtx}, {n, keys, h.nTextHead, width, true},
                           attended_.data(), width, precision);
        self.out.forward(attended_.data(), n, normed_.data(), precision);
        addInPlace(x, normed_.data(), n * width);

        const Attention& cross = block.cross;
        const std::byte* crossKeys = crossCache_.data() + 2 * l * crossLayerBytes_;
        layerNorm(x, n, width, cross.normWeight.data(), cross.normBias.data(), layerNormEpsilon, normed_.data());
        cross.query.forward(normed_.data(), n, q_.data(), precision);
        const AttentionShape crossShape{n, audioFrames_, h.nTextHead, width, false};
        if (byteCross_)
            multiHeadAttention({q_.data(), width}, ByteCacheHeads{crossKeys, crossKeys + crossLayerBytes_, crossCapacity_},
                               crossShape, attended_.data(), width);
        else
            multiHeadAttention({q_.data(), width}, {crossType_, crossKeys, audioFrames_},
                               {crossType_, crossKeys + crossLayerBytes_, audioFrames_}, crossShape, attended_.data(),
                               width, precision);
        cross.out.forward(attended_.data(), n, normed_.data(), precision);
        addInPlace(x, normed_.data(), n * width);

        model_.mlp(block, x, n, normed_.data(), hidden_);
    }
    length_ += static_cast<int>(n);

    // Only the last position's logits are needed.
    float* last = x + (n - 1) * width;
    layerNorm(last, 1, width, model_.decoderNormWeight_.data(), model_.decoderNormBias_.data(), layerNormEpsilon, last);
    model_.logitsProjection_.forward(last, 1, logits_.data(), precision);
    return logits_;
}

std::vector<int> greedyDecode(const WhisperModel& model, const EncodedAudio& audio, std::span<const int> prefix,
                              int maxTokens)
{
    WhisperModel::Decoder decoder(model, audio);
    std::vector<int> tokens;
    if (maxTokens <= 0)
        return tokens;
    auto logits = decoder.advance(prefix);
    while (true) {
        const int next = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        if (next == model.tokenizer().special().endOfText)
            break;
        tokens.push_back(next);
        if (static_cast<int>(tokens.size()) == maxTokens || decoder.length() == model.maxTokenContext())
            break;
        const int fed[] = {next};
        logits = decoder.advance(fed);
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
