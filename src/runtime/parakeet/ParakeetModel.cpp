#include "runtime/parakeet/ParakeetModel.h"

#include "runtime/ggml/ModelFileError.h"

#include <algorithm>
#include <stdexcept>

namespace kestrune::runtime::parakeet {

std::vector<int> Transcript::ids() const
{
    std::vector<int> out;
    out.reserve(tokens.size());
    for (const DecodedToken& token : tokens)
        out.push_back(token.id);
    return out;
}

std::vector<LongAudioOptions::Window> LongAudioOptions::windows(std::int64_t validFrames) const
{
    if (centreFrames <= 0 || contextFrames < 0)
        throw std::invalid_argument("long audio: the window centre must be at least one frame");
    std::vector<Window> out;
    for (std::int64_t begin = 0; begin < validFrames; begin += centreFrames) {
        const std::int64_t end = std::min(begin + centreFrames, validFrames);
        out.push_back({std::max<std::int64_t>(0, begin - contextFrames), begin, end,
                       std::min(end + contextFrames, validFrames)});
    }
    return out;
}

ParakeetModel::ParakeetModel(ParakeetFile file, Precision precision)
try : file_(std::move(file))
    , features_(file_.melFilters(), file_.hparams().nMels, file_.hparams().nFft, file_.window())
    , encoder_(file_, precision)
    , predictor_(file_.tensors(), file_.hparams().nPredLayers, std::int64_t{file_.hparams().nVocab} + 1, precision)
    , joint_(file_.tensors(), precision)
    , vocabulary_(file_.vocabulary())
{
    if (joint_.hidden() != file_.tensors().get("joint.pred.weight").ne[1] ||
        predictor_.width() != file_.hparams().nPredDim)
        throw ModelFileError("model file does not match its hyper-parameters: prediction network width");
} catch (const std::invalid_argument& error) {
    // The layers check their weights' shapes and types; any objection means a bad file.
    throw ModelFileError(std::string("model file cannot be used: ") + error.what());
}

ParakeetModel ParakeetModel::load(const std::filesystem::path& path, Precision precision)
{
    return ParakeetModel(ParakeetFile::open(path), precision);
}

Features ParakeetModel::features(std::span<const float> samples) const
{
    return features_.compute(samples);
}

namespace {

FeatureWindow wholeWindow(const Features& features)
{
    return {features.values.data(), features.frames, features.mels, features.frames, features.validFrames};
}

} // namespace

FrameSequence ParakeetModel::preEncode(const Features& features) const
{
    return encoder_.preEncode(wholeWindow(features));
}

FrameSequence ParakeetModel::encode(const Features& features) const
{
    return encoder_.encode(wholeWindow(features));
}

TdtGreedyDecoder ParakeetModel::makeDecoder() const
{
    return TdtGreedyDecoder(predictor_, joint_, file_.durations(), blank(), hparams().nMaxTokens);
}

// The joint's projection of encoder rows [first, end) of `encoded`.
FrameSequence ParakeetModel::projected(const FrameSequence& encoded, std::int64_t first, std::int64_t end) const
{
    FrameSequence out;
    out.frames = out.validFrames = end - first;
    out.width = joint_.hidden();
    out.values.resize(static_cast<std::size_t>(out.frames * out.width));
    joint_.projectEncoder(encoded.row(first), out.frames, out.values.data());
    return out;
}

std::vector<DecodedToken> ParakeetModel::decode(const FrameSequence& encoded,
                                                const std::function<void(const JointStep&)>& onJointStep) const
{
    TdtGreedyDecoder decoder = makeDecoder();
    decoder.onJointStep = onJointStep;
    const FrameSequence joint = projected(encoded, 0, encoded.validFrames);
    decoder.decode(joint.values.data(), 0, encoded.validFrames);
    return decoder.tokens();
}

Transcript ParakeetModel::transcribe(std::span<const float> samples, const LongAudioOptions& options,
                                     const std::function<void(double)>& progress) const
{
    const Features all = features(samples);
    Transcript out;
    if (static_cast<std::int64_t>(samples.size()) <= options.wholeRecordingSamples) {
        out.tokens = decode(encode(all));
    } else {
        // Encoder frame j covers feature frames [factor·j, factor·(j + 1)), so windows that start
        // on a multiple of the factor line up with the frames of a single pass.
        const std::int64_t factor = hparams().subsamplingFactor;
        const std::int64_t validFrames = encoder_.subsampling().outputLength(all.validFrames);
        const auto windows = options.windows(validFrames);
        TdtGreedyDecoder decoder = makeDecoder();
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const auto& w = windows[i];
            const std::int64_t begin = factor * w.first;
            const FeatureWindow input{all.values.data() + begin, all.frames, all.mels,
                                      std::min(factor * w.end, all.frames) - begin,
                                      std::min(factor * w.end, all.validFrames) - begin};
            const FrameSequence encoded = encoder_.encode(input);
            const FrameSequence joint = projected(encoded, w.centreBegin - w.first, w.centreEnd - w.first);
            decoder.decode(joint.values.data(), w.centreBegin, w.centreEnd);
            if (progress)
                progress(static_cast<double>(i + 1) / static_cast<double>(windows.size()));
        }
        out.tokens = decoder.tokens();
    }
    out.text = vocabulary_.decode(out.ids());
    return out;
}

void ParakeetModel::warmUp() const
{
    const std::vector<float> silence(static_cast<std::size_t>(sampleRate), 0.0f);
    transcribe(silence);
}

} // namespace kestrune::runtime::parakeet
