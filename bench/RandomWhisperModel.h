#pragma once

// Whisper model files with random weights at the published models' dimensions, built in memory
// for the benchmarks (the real weights cannot be fetched here, and speed does not depend on them).
#include "runtime/compute/ByteCache.h"
#include "runtime/compute/Precision.h"
#include "runtime/ggml/WhisperFile.h"
#include "runtime/tensor/TensorType.h"

#include "RandomContainer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrune::bench {

using runtime::TensorType;

struct Dimensions {
    const char* name;
    std::int32_t vocabulary, audioWidth, audioHeads, audioLayers, textWidth, textHeads, textLayers, mels;
};

constexpr Dimensions baseEn{"base.en", 51864, 512, 8, 6, 512, 8, 6, 80};
constexpr Dimensions smallEn{"small.en", 51864, 768, 12, 12, 768, 12, 12, 80};
constexpr Dimensions largeV3Turbo{"large-v3-turbo", 51866, 1280, 20, 32, 1280, 20, 4, 128};

inline void writeAttention(ContainerWriter& w, const std::string& prefix, std::int32_t s, TensorType type)
{
    for (const char* p : {"query", "key", "value", "out"}) {
        w.tensor(prefix + "." + p + ".weight", type, {s, s});
        if (std::string(p) != "key")
            w.tensor(prefix + "." + p + ".bias", TensorType::F32, {s});
    }
}

inline void writeBlock(ContainerWriter& w, const std::string& prefix, std::int32_t s, bool cross, TensorType type)
{
    writeAttention(w, prefix + ".attn", s, type);
    w.tensor(prefix + ".attn_ln.weight", TensorType::F32, {s});
    w.tensor(prefix + ".attn_ln.bias", TensorType::F32, {s});
    if (cross) {
        writeAttention(w, prefix + ".cross_attn", s, type);
        w.tensor(prefix + ".cross_attn_ln.weight", TensorType::F32, {s});
        w.tensor(prefix + ".cross_attn_ln.bias", TensorType::F32, {s});
    }
    w.tensor(prefix + ".mlp.0.weight", type, {s, 4 * s});
    w.tensor(prefix + ".mlp.0.bias", TensorType::F32, {4 * s});
    w.tensor(prefix + ".mlp.2.weight", type, {4 * s, s});
    w.tensor(prefix + ".mlp.2.bias", TensorType::F32, {s});
    w.tensor(prefix + ".mlp_ln.weight", TensorType::F32, {s});
    w.tensor(prefix + ".mlp_ln.bias", TensorType::F32, {s});
}

// A complete model file in memory. The vocabulary is 256 damaged byte tokens, which the tokenizer
// restores from their order; no text is encoded here.
inline std::vector<std::byte> randomModelBytes(const Dimensions& d, TensorType type)
{
    ContainerWriter w;
    for (std::int32_t v : {0x67676d6c, d.vocabulary, 1500, d.audioWidth, d.audioHeads, d.audioLayers, 448,
                           d.textWidth, d.textHeads, d.textLayers, d.mels, 1})
        w.i32(v);
    w.i32(d.mels);
    w.i32(runtime::WhisperFile::melFrequencyBins);
    const std::vector<float> filters(static_cast<std::size_t>(d.mels * runtime::WhisperFile::melFrequencyBins), 0.01f);
    w.raw(filters.data(), filters.size() * 4);
    w.i32(256);
    for (int i = 0; i < 256; ++i) {
        w.i32(3);
        w.raw("\xef\xbf\xbd", 3);
    }
    const std::int32_t a = d.audioWidth, t = d.textWidth;
    w.tensor("encoder.positional_embedding", TensorType::F32, {a, 1500});
    w.tensor("encoder.conv1.weight", TensorType::F16, {3, d.mels, a});
    w.tensor("encoder.conv1.bias", TensorType::F32, {1, a});
    w.tensor("encoder.conv2.weight", TensorType::F16, {3, a, a});
    w.tensor("encoder.conv2.bias", TensorType::F32, {1, a});
    for (int i = 0; i < d.audioLayers; ++i)
        writeBlock(w, "encoder.blocks." + std::to_string(i), a, false, type);
    w.tensor("encoder.ln_post.weight", TensorType::F32, {a});
    w.tensor("encoder.ln_post.bias", TensorType::F32, {a});
    w.tensor("decoder.positional_embedding", TensorType::F32, {t, 448});
    w.tensor("decoder.token_embedding.weight", type, {t, d.vocabulary});
    for (int i = 0; i < d.textLayers; ++i)
        writeBlock(w, "decoder.blocks." + std::to_string(i), t, true, type);
    w.tensor("decoder.ln.weight", TensorType::F32, {t});
    w.tensor("decoder.ln.bias", TensorType::F32, {t});
    return std::move(w.bytes);
}

// A model file with random weights, written once per run into the temporary folder.
inline std::filesystem::path randomModelFile(const Dimensions& d, TensorType type)
{
    return temporaryModelFile(std::string(d.name) + "-" + runtime::tensorTypeName(type),
                              [&] { return randomModelBytes(d, type); });
}

// The multiply-adds ×2 of one encoder pass over a 30 s window (1500 frames).
inline double encoderFlops(const Dimensions& d)
{
    const double frames = 1500, s = d.audioWidth;
    const double front = 2.0 * 2 * frames * 3 * d.mels * s + 2.0 * frames * 3 * s * s;
    return front + d.audioLayers * (24.0 * frames * s * s + 4.0 * frames * frames * s);
}

// The bytes of decoder weights one decoding step reads: every layer's self-attention (4·s²),
// cross-attention query and output (2·s²; its keys and values are cached per window) and MLP
// (8·s²), and the vocabulary projection.
inline double decoderWeightBytes(const Dimensions& d, TensorType type)
{
    const double s = d.textWidth;
    return (d.textLayers * 14.0 * s * s + s * d.vocabulary) * static_cast<double>(runtime::blockBytes(type)) /
           static_cast<double>(runtime::blockLength(type));
}

// The audio keys and values one decoding step reads, as the decoder caches them: on the fast path
// bytes with a scale per frame and head where the CPU has the kernels for them, else float16;
// float32 on the exact path.
inline double decoderAudioCacheBytes(const Dimensions& d, std::int64_t frames, runtime::Precision precision)
{
    const std::int64_t headWidth = d.textWidth / d.textHeads;
    if (precision == runtime::Precision::fast && runtime::byteCacheRuns() && runtime::byteCacheTakes(headWidth))
        return 2.0 * d.textLayers * d.textHeads *
               static_cast<double>(runtime::byteCacheHeadBytes(runtime::byteCacheCapacity(frames), headWidth));
    return 2.0 * static_cast<double>(frames) * d.textWidth * d.textLayers *
           (precision == runtime::Precision::fast ? 2.0 : 4.0);
}

} // namespace kestrune::bench
