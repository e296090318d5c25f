#pragma once

// Parakeet-TDT model files with random weights at the size of the published 0.6B model (24
// layers, width 1024, 8 heads, feed-forward 4096, 128 mels, 8193 predictor labels, 640-wide LSTM
// and joint), stored as the published file stores them (Q8_0 matrices).
#include "runtime/parakeet/FilterbankFeatures.h"
#include "runtime/tensor/TensorType.h"

#include "RandomContainer.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::bench::parakeetTdt {

using runtime::TensorType;

inline constexpr std::int32_t vocabulary = 8192, width = 1024, heads = 8, allLayers = 24, mels = 128, channels = 256,
                       kernel = 9, predictor = 640, jointWidth = 640, feedForward = 4096;
inline constexpr TensorType matrices = TensorType::Q8_0;

// A complete model file in memory with `layers` of the encoder's layers.
inline std::vector<std::byte> randomParakeetBytes(std::int32_t layers = allLayers)
{
    ContainerWriter w;
    for (std::int32_t v : {0x67676d6c, vocabulary, 5000, width, heads, layers, mels, 7, 512, 8, channels, kernel,
                           predictor, 2, 5, 10})
        w.i32(v);
    w.i32(mels);
    w.i32(257);
    for (int i = 0; i < mels * 257; ++i)
        w.f32(i % 257 == i / 257 + 1 ? 1.0f : 0.0f);
    w.i32(400);
    for (int i = 0; i < 400; ++i)
        w.f32(0.5f - 0.5f * static_cast<float>(std::cos(2.0 * 3.14159265358979 * i / 399)));
    for (std::uint32_t d : {0u, 1u, 2u, 3u, 4u})
        w.raw(&d, 4);
    w.i32(vocabulary);
    for (int i = 0; i < vocabulary; ++i) {
        const std::string piece = "\xe2\x96\x81" "w" + std::to_string(i);
        w.i32(static_cast<std::int32_t>(piece.size()));
        w.raw(piece.data(), piece.size());
    }

    const std::string pre = "encoder.pre_encode.";
    w.tensor(pre + "conv.0.weight", TensorType::F32, {3, 3, 1, channels});
    w.tensor(pre + "conv.0.bias", TensorType::F32, {channels});
    for (const char* depthwise : {"conv.2", "conv.5"}) {
        w.tensor(pre + depthwise + ".weight", TensorType::F32, {3, 3, 1, channels});
        w.tensor(pre + depthwise + ".bias", TensorType::F32, {channels});
    }
    for (const char* pointwise : {"conv.3", "conv.6"}) {
        w.tensor(pre + pointwise + ".weight", TensorType::F32, {1, 1, channels, channels});
        w.tensor(pre + pointwise + ".bias", TensorType::F32, {channels});
    }
    w.tensor(pre + "out.weight", matrices, {channels * 16, width});
    w.tensor(pre + "out.bias", TensorType::F32, {width});
    for (int i = 0; i < layers; ++i) {
        const std::string l = "encoder.layers." + std::to_string(i) + ".";
        for (const char* norm : {"norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"}) {
            w.constant(l + norm + ".weight", 1.0f, {width});
            w.tensor(l + norm + ".bias", TensorType::F32, {width});
        }
        for (const char* ff : {"feed_forward1", "feed_forward2"}) {
            w.tensor(l + ff + ".linear1.weight", matrices, {width, feedForward});
            w.tensor(l + ff + ".linear2.weight", matrices, {feedForward, width});
        }
        for (const char* projection : {"q", "k", "v", "out", "pos"})
            w.tensor(l + "self_attn.linear_" + projection + ".weight", matrices, {width, width});
        w.tensor(l + "self_attn.pos_bias_u", TensorType::F32, {width / heads, heads});
        w.tensor(l + "self_attn.pos_bias_v", TensorType::F32, {width / heads, heads});
        w.tensor(l + "conv.pointwise_conv1.weight", matrices, {width, 2 * width});
        w.tensor(l + "conv.depthwise_conv.weight", TensorType::F32, {kernel, width});
        w.constant(l + "conv.batch_norm.weight", 1.0f, {width});
        w.tensor(l + "conv.batch_norm.bias", TensorType::F32, {width});
        w.tensor(l + "conv.batch_norm.running_mean", TensorType::F32, {width});
        w.constant(l + "conv.batch_norm.running_var", 1.0f, {width});
        w.tensor(l + "conv.pointwise_conv2.weight", matrices, {width, width});
    }
    w.tensor("decoder.prediction.embed.weight", matrices, {predictor, vocabulary + 1});
    for (const char* k : {"0", "1"}) {
        const std::string lstm = "decoder.prediction.dec_rnn.lstm.";
        w.tensor(lstm + "weight_ih_l" + k, matrices, {predictor, 4 * predictor});
        w.tensor(lstm + "weight_hh_l" + k, matrices, {predictor, 4 * predictor});
        w.tensor(lstm + "bias_h_l" + k, TensorType::F32, {4 * predictor});
    }
    w.tensor("joint.pred.weight", matrices, {predictor, jointWidth});
    w.tensor("joint.pred.bias", TensorType::F32, {jointWidth});
    w.tensor("joint.enc.weight", matrices, {width, jointWidth});
    w.tensor("joint.enc.bias", TensorType::F32, {jointWidth});
    w.tensor("joint.joint_net.2.weight", matrices, {jointWidth, vocabulary + 1 + 5});
    w.tensor("joint.joint_net.2.bias", TensorType::F32, {vocabulary + 1 + 5});
    return std::move(w.bytes);
}

// The encoder's multiply-adds ×2 for `seconds` of audio: subsampling, and per layer the feed-
// forward halves, the projections (the positions' over 2T − 1 rows), the attention scores with
// their relative terms, and the convolution module.
inline double encoderFlops(int seconds)
{
    const double t0 = seconds * runtime::parakeet::sampleRate / 160 + 1;
    const double t1 = std::floor((t0 - 1) / 2) + 1, t2 = std::floor((t1 - 1) / 2) + 1, t = std::floor((t2 - 1) / 2) + 1;
    const double c = channels, d = width;
    const double subsampling = 2.0 * t1 * 64 * c * 9 + 2.0 * t2 * 32 * c * (9 + c) + 2.0 * t * 16 * c * (9 + c) +
                               2.0 * t * 16 * c * d;
    const double layer = 2 * 2.0 * t * d * feedForward * 2 + 2.0 * t * d * d * 4 + 2.0 * (2 * t - 1) * d * d +
                         3 * 2.0 * t * t * d + 2.0 * t * d * 2 * d + 2.0 * t * d * kernel + 2.0 * t * d * d;
    return subsampling + allLayers * layer;
}

} // namespace kestrune::bench::parakeetTdt
