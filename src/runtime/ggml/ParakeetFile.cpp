#include "runtime/ggml/ParakeetFile.h"

#include "runtime/ggml/ModelFileError.h"

#include <string>

namespace kestrune::runtime {

namespace {

struct Bound {
    std::int32_t ParakeetHParams::*field;
    const char* name;
    std::int32_t max;
};

// Generous bounds over the published 0.6B model (vocabulary 8192, width 1024, 24 layers): they
// only keep a forged header from describing buffers that cannot exist.
constexpr Bound bounds[] = {
    {&ParakeetHParams::nVocab, "n_vocab", 1 << 18},
    {&ParakeetHParams::nAudioCtx, "n_audio_ctx", 1 << 20},
    {&ParakeetHParams::nAudioState, "n_audio_state", 8192},
    {&ParakeetHParams::nAudioHead, "n_audio_head", 256},
    {&ParakeetHParams::nAudioLayer, "n_audio_layer", 256},
    {&ParakeetHParams::nMels, "n_mels", 512},
    {&ParakeetHParams::ftype, "ftype", 1 << 20},
    {&ParakeetHParams::nFft, "n_fft", 8192},
    {&ParakeetHParams::subsamplingFactor, "subsampling_factor", 64},
    {&ParakeetHParams::nSubsamplingChannels, "n_subsampling_channels", 8192},
    {&ParakeetHParams::nConvKernel, "n_conv_kernel", 255},
    {&ParakeetHParams::nPredDim, "n_pred_dim", 8192},
    {&ParakeetHParams::nPredLayers, "n_pred_layers", 64},
    {&ParakeetHParams::nTdtDurations, "n_tdt_durations", 256},
    {&ParakeetHParams::nMaxTokens, "n_max_tokens", 1 << 16},
};

[[noreturn]] void mismatch(const std::string& message)
{
    throw ModelFileError("model file does not match its hyper-parameters: " + message);
}

void validateHParams(const ParakeetHParams& h)
{
    for (const Bound& bound : bounds) {
        const std::int32_t value = h.*bound.field;
        // ftype 0 (all F32) is the only field that may be zero.
        const std::int32_t min = bound.field == &ParakeetHParams::ftype ? 0 : 1;
        if (value < min || value > bound.max)
            throw ModelFileError("model file has an invalid hyper-parameter: " +
                                 std::string(bound.name) + " = " + std::to_string(value));
    }
    if (h.nAudioState % h.nAudioHead != 0)
        mismatch("n_audio_state " + std::to_string(h.nAudioState) + " is not divisible by " +
                 std::to_string(h.nAudioHead) + " heads");
    const std::int32_t factor = h.subsamplingFactor;
    if ((factor & (factor - 1)) != 0 || factor < 2)
        mismatch("subsampling_factor " + std::to_string(factor) + " is not a power of two");
}

// Frequency rows left after the stride-2 convolutions (kernel 3, padding 1) of the subsampling.
std::int64_t subsampledBins(const ParakeetHParams& h)
{
    std::int64_t bins = h.nMels;
    for (std::int32_t f = h.subsamplingFactor; f > 1; f /= 2)
        bins = (bins - 1) / 2 + 1;
    return bins;
}

void validateTensors(const TensorTable& t, const ParakeetHParams& h)
{
    const std::int64_t d = h.nAudioState;
    const std::int64_t c = h.nSubsamplingChannels;
    const std::int64_t vocabularyWithBlank = std::int64_t{h.nVocab} + 1;

    t.requireShape("encoder.pre_encode.conv.0.weight", {3, 3, 1, c});
    t.requireShape("encoder.pre_encode.conv.0.bias", {c});
    for (const auto& entry : t.entries()) {
        const std::string& name = entry.name;
        if (!name.starts_with("encoder.pre_encode.conv."))
            continue;
        const auto& ne = entry.view.ne;
        const bool depthwise = ne[0] == 3 && ne[1] == 3 && ne[2] == 1 && ne[3] == c;
        const bool pointwise = ne[0] == 1 && ne[1] == 1 && ne[2] == c && ne[3] == c;
        if (name.ends_with(".weight") && !depthwise && !pointwise)
            mismatch("tensor '" + name + "' has shape " + shapeString(entry.view));
        if (name.ends_with(".bias"))
            t.requireShape(name, {c});
    }
    t.requireShape("encoder.pre_encode.out.weight", {c * subsampledBins(h), d});
    t.requireShape("encoder.pre_encode.out.bias", {d});

    const TensorView& ff = t.get("encoder.layers.0.feed_forward1.linear1.weight");
    const std::int64_t hidden = ff.ne[1];
    for (int i = 0; i < h.nAudioLayer; ++i) {
        const std::string layer = "encoder.layers." + std::to_string(i) + ".";
        for (const char* norm :
             {"norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"}) {
            t.requireShape(layer + norm + ".weight", {d});
            t.requireShape(layer + norm + ".bias", {d});
        }
        for (const char* ffn : {"feed_forward1", "feed_forward2"}) {
            t.requireShape(layer + ffn + ".linear1.weight", {d, hidden});
            t.requireShape(layer + ffn + ".linear2.weight", {hidden, d});
        }
        for (const char* projection : {"q", "k", "v", "out", "pos"})
            t.requireShape(layer + "self_attn.linear_" + projection + ".weight", {d, d});
        t.requireShape(layer + "self_attn.pos_bias_u", {d / h.nAudioHead, h.nAudioHead});
        t.requireShape(layer + "self_attn.pos_bias_v", {d / h.nAudioHead, h.nAudioHead});
        t.requireShape(layer + "conv.pointwise_conv1.weight", {d, 2 * d});
        t.requireShape(layer + "conv.depthwise_conv.weight", {h.nConvKernel, d});
        t.requireShape(layer + "conv.pointwise_conv2.weight", {d, d});
        for (const char* stat : {"weight", "bias", "running_mean", "running_var"})
            t.requireShape(layer + "conv.batch_norm." + stat, {d});
    }

    const std::int64_t p = h.nPredDim;
    t.requireShape("decoder.prediction.embed.weight", {p, vocabularyWithBlank});
    for (int k = 0; k < h.nPredLayers; ++k) {
        const std::string lstm = "decoder.prediction.dec_rnn.lstm.";
        const std::string suffix = "_l" + std::to_string(k);
        t.requireShape(lstm + "weight_ih" + suffix, {p, 4 * p});
        t.requireShape(lstm + "weight_hh" + suffix, {p, 4 * p});
        t.requireShape(lstm + "bias_h" + suffix, {4 * p});
    }
    const std::int64_t joint = t.get("joint.pred.weight").ne[1];
    t.requireShape("joint.pred.weight", {p, joint});
    t.requireShape("joint.pred.bias", {joint});
    t.requireShape("joint.enc.weight", {d, joint});
    t.requireShape("joint.enc.bias", {joint});
    t.requireShape("joint.joint_net.2.weight", {joint, vocabularyWithBlank + h.nTdtDurations});
    t.requireShape("joint.joint_net.2.bias", {vocabularyWithBlank + h.nTdtDurations});
}

} // namespace

ParakeetFile ParakeetFile::open(const std::filesystem::path& path)
{
    return openModelFile<ParakeetFile>(path);
}

ParakeetFile ParakeetFile::parse(std::shared_ptr<const ModelBytes> bytes)
{
    ParakeetFile file;
    file.bytes_ = std::move(bytes);
    ByteReader reader(file.bytes_->bytes());

    readMagic(reader);
    ParakeetHParams& h = file.hparams_;
    for (const Bound& bound : bounds)
        h.*bound.field = reader.readI32("the hyper-parameters");
    validateHParams(h);

    const std::size_t melCount = reader.readCount("the mel filter count");
    const std::size_t binCount = reader.readCount("the mel filter width");
    if (melCount != static_cast<std::size_t>(h.nMels) ||
        binCount != static_cast<std::size_t>(h.nFft / 2 + 1))
        mismatch("mel filter bank of " + std::to_string(melCount) + " x " +
                 std::to_string(binCount) + ", expected " + std::to_string(h.nMels) + " x " +
                 std::to_string(h.nFft / 2 + 1));
    file.melFilters_ = reader.readFloats(melCount * binCount, "the mel filter bank");

    const std::size_t windowLength = reader.readCount("the window length");
    if (windowLength == 0 || windowLength > static_cast<std::size_t>(h.nFft))
        mismatch("analysis window of " + std::to_string(windowLength) + " samples for n_fft " +
                 std::to_string(h.nFft));
    file.window_ = reader.readFloats(windowLength, "the analysis window");

    for (std::int32_t i = 0; i < h.nTdtDurations; ++i)
        file.durations_.push_back(reader.readU32("the TDT durations"));

    const std::size_t vocabularyCount = reader.readCount("the vocabulary size");
    if (vocabularyCount != static_cast<std::size_t>(h.nVocab))
        mismatch("vocabulary of " + std::to_string(vocabularyCount) + " pieces for n_vocab " +
                 std::to_string(h.nVocab));
    file.vocabulary_ = readVocabulary(reader, vocabularyCount);

    file.tensors_ = TensorTable::read(reader);
    validateTensors(file.tensors_, h);
    return file;
}

} // namespace kestrune::runtime
