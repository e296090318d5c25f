#include "runtime/vad/SileroVad.h"

#include <algorithm>
#include <cmath>

namespace kestrune::runtime::vad {

namespace {

using File = SileroVadFile;

constexpr std::int64_t inputSamples = File::contextSamples + File::windowSamples; // 576
constexpr std::int64_t reflectSamples = File::stftTaps / 4;                       // 64
constexpr std::int64_t paddedSamples = inputSamples + reflectSamples;             // 640
constexpr std::int64_t stftHop = File::stftTaps / 2;                              // 128
constexpr std::int64_t stftFrames = (paddedSamples - File::stftTaps) / stftHop + 1; // 4
constexpr std::int64_t bins = File::stftFilters / 2;                              // 129
constexpr int strides[File::encoderLayers] = {1, 2, 2, 1};
constexpr std::int64_t width = File::lstmWidth;

// A convolution weight [out][in][kernel] seen as the matrix [out][in·kernel].
TensorView convolutionMatrix(TensorView weight)
{
    weight.nDims = 2;
    weight.ne[0] = weight.ne[0] * weight.ne[1];
    weight.ne[1] = weight.ne[2];
    weight.ne[2] = 1;
    return weight;
}

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

// Frames of every chunk unfolded for a kernel-3 convolution with padding 1: row (c, t) holds, per
// input channel, the inputs at frames t·stride − 1 … t·stride + 1 of chunk c (zero outside it).
// Every chunk is its own short sequence, so the whole recording goes through one matrix product.
std::vector<float> unfoldChunks(const std::vector<float>& x, std::int64_t chunks, std::int64_t frames,
                                std::int64_t channels, int stride, std::int64_t& outFrames)
{
    constexpr std::int64_t kernel = File::kernelSize;
    outFrames = (frames + 2 - kernel) / stride + 1;
    std::vector<float> rows(static_cast<std::size_t>(chunks * outFrames * channels * kernel));
    float* row = rows.data();
    for (std::int64_t c = 0; c < chunks; ++c) {
        const float* chunk = x.data() + c * frames * channels;
        for (std::int64_t t = 0; t < outFrames; ++t, row += channels * kernel) {
            for (std::int64_t j = 0; j < kernel; ++j) {
                const std::int64_t source = t * stride + j - 1;
                if (source < 0 || source >= frames)
                    continue;
                for (std::int64_t k = 0; k < channels; ++k)
                    row[k * kernel + j] = chunk[source * channels + k];
            }
        }
    }
    return rows;
}

} // namespace

SileroVad::SileroVad(SileroVadFile file)
    : file_(std::move(file))
    , stft_(file_.tensors().get("_model.stft.forward_basis_buffer"), nullptr)
    , inputGates_(file_.tensors().get("_model.decoder.rnn.weight_ih"), file_.tensors().get("_model.decoder.rnn.bias_ih"))
    , hiddenGates_(file_.tensors().get("_model.decoder.rnn.weight_hh"), file_.tensors().get("_model.decoder.rnn.bias_hh"))
    , readOut_(file_.tensors().get("_model.decoder.decoder.2.weight"), file_.tensors().get("_model.decoder.decoder.2.bias"))
{
    for (int i = 0; i < File::encoderLayers; ++i) {
        const std::string prefix = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
        encoder_.push_back({Linear(convolutionMatrix(file_.tensors().get(prefix + "weight")),
                                   file_.tensors().get(prefix + "bias")),
                            File::encoderIn[i], strides[i]});
    }
}

SileroVad SileroVad::load(const std::filesystem::path& path)
{
    return SileroVad(SileroVadFile::open(path));
}

std::vector<float> SileroVad::speechProbabilities(std::span<const float> samples) const
{
    const auto total = static_cast<std::int64_t>(samples.size());
    const std::int64_t chunks = (total + frameSamples - 1) / frameSamples;
    if (chunks == 0)
        return {};

    // The STFT windows of every chunk: the chunk's context (the 64 samples before it, silence
    // for the first) and the chunk, padded on the right by reflection.
    std::vector<float> windows(static_cast<std::size_t>(chunks * stftFrames * File::stftTaps));
    std::vector<float> input(paddedSamples);
    for (std::int64_t c = 0; c < chunks; ++c) {
        const std::int64_t start = c * frameSamples - File::contextSamples;
        for (std::int64_t i = 0; i < inputSamples; ++i) {
            const std::int64_t at = start + i;
            input[static_cast<std::size_t>(i)] = at >= 0 && at < total ? samples[static_cast<std::size_t>(at)] : 0.0f;
        }
        for (std::int64_t i = 0; i < reflectSamples; ++i)
            input[static_cast<std::size_t>(inputSamples + i)] = input[static_cast<std::size_t>(inputSamples - 2 - i)];
        for (std::int64_t f = 0; f < stftFrames; ++f)
            std::copy_n(input.begin() + f * stftHop, File::stftTaps,
                        windows.begin() + (c * stftFrames + f) * File::stftTaps);
    }
    std::vector<float> spectrum(static_cast<std::size_t>(chunks * stftFrames * File::stftFilters));
    stft_.forward(windows.data(), chunks * stftFrames, spectrum.data());
    std::vector<float> x(static_cast<std::size_t>(chunks * stftFrames * bins));
    for (std::int64_t r = 0; r < chunks * stftFrames; ++r) {
        const float* re = spectrum.data() + r * File::stftFilters;
        for (std::int64_t k = 0; k < bins; ++k)
            x[static_cast<std::size_t>(r * bins + k)] = std::sqrt(re[k] * re[k] + re[k + bins] * re[k + bins]);
    }

    std::int64_t frames = stftFrames;
    for (const EncoderLayer& layer : encoder_) {
        std::int64_t outFrames = 0;
        const auto unfolded = unfoldChunks(x, chunks, frames, layer.in, layer.stride, outFrames);
        x.assign(static_cast<std::size_t>(chunks * outFrames * layer.conv.outFeatures()), 0.0f);
        layer.conv.forward(unfolded.data(), chunks * outFrames, x.data());
        for (float& v : x)
            v = std::max(v, 0.0f);
        frames = outFrames;
    }
    // One frame of `width` features per chunk is left; the LSTM's input half of the gates does not
    // depend on its state, so it is computed for all chunks at once.
    std::vector<float> gates(static_cast<std::size_t>(chunks * 4 * width));
    inputGates_.forward(x.data(), chunks, gates.data());

    std::vector<float> hidden(width, 0.0f), cell(width, 0.0f), recurrent(4 * width), activated(width);
    std::vector<float> probabilities(static_cast<std::size_t>(chunks));
    for (std::int64_t c = 0; c < chunks; ++c) {
        hiddenGates_.forward(hidden.data(), 1, recurrent.data());
        const float* in = gates.data() + c * 4 * width;
        // PyTorch's gate order: input, forget, cell, output.
        for (std::int64_t k = 0; k < width; ++k) {
            const float inputGate = sigmoid(in[k] + recurrent[k]);
            const float forgetGate = sigmoid(in[width + k] + recurrent[width + k]);
            const float candidate = std::tanh(in[2 * width + k] + recurrent[2 * width + k]);
            const float outputGate = sigmoid(in[3 * width + k] + recurrent[3 * width + k]);
            cell[k] = forgetGate * cell[k] + inputGate * candidate;
            hidden[k] = outputGate * std::tanh(cell[k]);
            activated[k] = std::max(hidden[k], 0.0f);
        }
        float logit = 0;
        readOut_.forward(activated.data(), 1, &logit);
        probabilities[static_cast<std::size_t>(c)] = sigmoid(logit);
    }
    return probabilities;
}

} // namespace kestrune::runtime::vad
