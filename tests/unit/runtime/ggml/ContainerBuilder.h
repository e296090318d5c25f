#pragma once

#include "runtime/ggml/ModelBytes.h"
#include "runtime/tensor/TensorType.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::runtime::test {

// Writes small ggml Whisper containers in memory, so tests can break one part at a time.
struct TensorRecord {
    std::string name;
    std::int32_t type = 0;
    std::vector<std::int32_t> ne;
    // Overrides the data size the type and extents imply.
    std::optional<std::size_t> dataBytes;
};

class WhisperFileBuilder {
public:
    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state,
    // n_text_head, n_text_layer, n_mels, ftype
    std::vector<std::int32_t> hparams{8, 4, 4, 2, 1, 3, 4, 2, 1, 2, 1};
    std::int32_t melCount = 2;
    std::int32_t melBins = 201;
    std::vector<std::string> vocabulary{"a", "b", " c", "\xc3\xa9"};
    std::vector<TensorRecord> tensors;

    // Byte offsets of the sections in the last build(), for truncation tests.
    std::size_t filtersOffset = 0;
    std::size_t vocabularyOffset = 0;
    std::size_t tensorsOffset = 0;

    WhisperFileBuilder& withModelTensors()
    {
        tensors.clear();
        const std::int32_t audio = hparams[2], text = hparams[6];
        add("encoder.positional_embedding", 0, {audio, hparams[1]});
        add("encoder.conv1.weight", 1, {3, hparams[9], audio});
        add("encoder.conv1.bias", 0, {1, audio});
        add("encoder.conv2.weight", 1, {3, audio, audio});
        add("encoder.conv2.bias", 0, {1, audio});
        for (int i = 0; i < hparams[4]; ++i)
            addBlock("encoder.blocks." + std::to_string(i), audio, false);
        add("encoder.ln_post.weight", 0, {audio});
        add("encoder.ln_post.bias", 0, {audio});
        add("decoder.positional_embedding", 0, {text, hparams[5]});
        add("decoder.token_embedding.weight", 1, {text, hparams[0]});
        for (int i = 0; i < hparams[8]; ++i)
            addBlock("decoder.blocks." + std::to_string(i), text, true);
        add("decoder.ln.weight", 0, {text});
        add("decoder.ln.bias", 0, {text});
        return *this;
    }

    TensorRecord& tensor(const std::string& name)
    {
        for (auto& t : tensors) {
            if (t.name == name)
                return t;
        }
        throw std::logic_error("no tensor " + name);
    }

    std::vector<std::byte> build()
    {
        std::vector<std::byte> out;
        putU32(out, 0x67676d6c);
        for (auto v : hparams)
            putU32(out, static_cast<std::uint32_t>(v));
        filtersOffset = out.size();
        putU32(out, static_cast<std::uint32_t>(melCount));
        putU32(out, static_cast<std::uint32_t>(melBins));
        for (std::int64_t i = 0; i < std::int64_t{melCount} * melBins; ++i)
            putF32(out, 0.001f * static_cast<float>(i % 97));
        vocabularyOffset = out.size();
        putU32(out, static_cast<std::uint32_t>(vocabulary.size()));
        for (const auto& token : vocabulary) {
            putU32(out, static_cast<std::uint32_t>(token.size()));
            putBytes(out, token.data(), token.size());
        }
        tensorsOffset = out.size();
        for (const auto& t : tensors)
            putTensor(out, t);
        return out;
    }

    std::shared_ptr<const ModelBytes> bytes() { return ModelBytes::fromBuffer(build()); }

    static void putU32(std::vector<std::byte>& out, std::uint32_t v) { putBytes(out, &v, 4); }
    static void putF32(std::vector<std::byte>& out, float v) { putBytes(out, &v, 4); }
    static void putBytes(std::vector<std::byte>& out, const void* data, std::size_t n)
    {
        const auto* p = static_cast<const std::byte*>(data);
        out.insert(out.end(), p, p + n);
    }

    // Data size for a record of a known type; unknown types get one byte so the type check fires.
    static std::size_t dataSize(const TensorRecord& t)
    {
        const auto type = tensorTypeFromCode(t.type);
        if (!type)
            return 1;
        std::int64_t count = 1;
        for (std::size_t i = 1; i < t.ne.size(); ++i)
            count *= t.ne[i];
        if (count <= 0 || (!t.ne.empty() && t.ne[0] <= 0))
            return 0;
        const std::int64_t row = t.ne.empty() ? 1 : t.ne[0];
        return static_cast<std::size_t>(count * (row / blockLength(*type))) * blockBytes(*type);
    }

    static void putTensor(std::vector<std::byte>& out, const TensorRecord& t)
    {
        putU32(out, static_cast<std::uint32_t>(t.ne.size()));
        putU32(out, static_cast<std::uint32_t>(t.name.size()));
        putU32(out, static_cast<std::uint32_t>(t.type));
        for (auto e : t.ne)
            putU32(out, static_cast<std::uint32_t>(e));
        putBytes(out, t.name.data(), t.name.size());
        const std::size_t n = t.dataBytes ? *t.dataBytes : dataSize(t);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(static_cast<std::byte>((i * 7) & 0x3f));
    }

private:
    void add(std::string name, std::int32_t type, std::vector<std::int32_t> ne)
    {
        tensors.push_back({std::move(name), type, std::move(ne), std::nullopt});
    }

    void addAttention(const std::string& prefix, std::int32_t s)
    {
        for (const char* p : {"query", "key", "value", "out"}) {
            add(prefix + "." + p + ".weight", 1, {s, s});
            if (std::strcmp(p, "key") != 0)
                add(prefix + "." + p + ".bias", 0, {s});
        }
    }

    void addBlock(const std::string& prefix, std::int32_t s, bool cross)
    {
        addAttention(prefix + ".attn", s);
        add(prefix + ".attn_ln.weight", 0, {s});
        add(prefix + ".attn_ln.bias", 0, {s});
        if (cross) {
            addAttention(prefix + ".cross_attn", s);
            add(prefix + ".cross_attn_ln.weight", 0, {s});
            add(prefix + ".cross_attn_ln.bias", 0, {s});
        }
        add(prefix + ".mlp.0.weight", 1, {s, 4 * s});
        add(prefix + ".mlp.0.bias", 0, {4 * s});
        add(prefix + ".mlp.2.weight", 1, {4 * s, s});
        add(prefix + ".mlp.2.bias", 0, {s});
        add(prefix + ".mlp_ln.weight", 0, {s});
        add(prefix + ".mlp_ln.bias", 0, {s});
    }
};

} // namespace kestrune::runtime::test
