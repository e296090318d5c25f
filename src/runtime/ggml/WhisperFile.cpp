#include "runtime/ggml/WhisperFile.h"

#include "runtime/ggml/ModelFileError.h"

#include <string>
#include <unordered_set>

namespace kestrune::runtime {

namespace {

// Bounds well above every published Whisper model (large: 1280 wide, 32 layers, 20 heads); they
// keep a forged header from describing a model whose buffers would not fit in memory.
constexpr std::int32_t maxWidth = 8192;
constexpr std::int32_t maxLayers = 256;
constexpr std::int32_t maxContext = 1 << 16;
constexpr std::int32_t maxVocabulary = 1 << 20;
constexpr std::int32_t maxMels = 512;

void requireRange(std::int32_t value, std::int32_t max, const char* name)
{
    if (value <= 0 || value > max)
        throw ModelFileError("model file has an invalid hyper-parameter: " + std::string(name) +
                             " = " + std::to_string(value) + " (expected 1 to " +
                             std::to_string(max) + ")");
}

void requireDivisible(std::int32_t state, std::int32_t heads, const char* what)
{
    if (state % heads != 0)
        throw ModelFileError("model file has an invalid hyper-parameter: " + std::string(what) +
                             " width " + std::to_string(state) + " is not divisible by " +
                             std::to_string(heads) + " heads");
}

void validateHParams(const WhisperHParams& h)
{
    requireRange(h.nVocab, maxVocabulary, "n_vocab");
    requireRange(h.nAudioCtx, maxContext, "n_audio_ctx");
    requireRange(h.nAudioState, maxWidth, "n_audio_state");
    requireRange(h.nAudioHead, maxWidth, "n_audio_head");
    requireRange(h.nAudioLayer, maxLayers, "n_audio_layer");
    requireRange(h.nTextCtx, maxContext, "n_text_ctx");
    requireRange(h.nTextState, maxWidth, "n_text_state");
    requireRange(h.nTextHead, maxWidth, "n_text_head");
    requireRange(h.nTextLayer, maxLayers, "n_text_layer");
    requireRange(h.nMels, maxMels, "n_mels");
    if (h.ftype < 0)
        throw ModelFileError("model file has an invalid hyper-parameter: ftype = " +
                             std::to_string(h.ftype));
    requireDivisible(h.nAudioState, h.nAudioHead, "audio");
    requireDivisible(h.nTextState, h.nTextHead, "text");
}

// Checks tensors by name and shape and remembers which names a Whisper model has.
class ExpectedTensors {
public:
    explicit ExpectedTensors(const TensorTable& table) : table_(table) {}

    void shape(const std::string& name, std::initializer_list<std::int64_t> ne)
    {
        table_.requireShape(name, ne);
        names_.insert(name);
    }

    void norm(const std::string& prefix, std::int64_t state)
    {
        shape(prefix + ".weight", {state});
        shape(prefix + ".bias", {state});
    }

    void attention(const std::string& prefix, std::int64_t state)
    {
        for (const char* projection : {"query", "key", "value", "out"})
            shape(prefix + "." + projection + ".weight", {state, state});
        // The key projection has no bias.
        for (const char* projection : {"query", "value", "out"})
            shape(prefix + "." + projection + ".bias", {state});
    }

    void block(const std::string& prefix, std::int64_t state, bool cross)
    {
        attention(prefix + ".attn", state);
        norm(prefix + ".attn_ln", state);
        if (cross) {
            attention(prefix + ".cross_attn", state);
            norm(prefix + ".cross_attn_ln", state);
        }
        shape(prefix + ".mlp.0.weight", {state, 4 * state});
        shape(prefix + ".mlp.0.bias", {4 * state});
        shape(prefix + ".mlp.2.weight", {4 * state, state});
        shape(prefix + ".mlp.2.bias", {state});
        norm(prefix + ".mlp_ln", state);
    }

    // Every expected tensor is present; anything else in the file is foreign to the model.
    void requireNoOthers() const
    {
        for (const auto& entry : table_.entries()) {
            if (!names_.contains(entry.name))
                throw ModelFileError("model file holds the tensor '" + entry.name +
                                     "', which does not belong to a Whisper model of these "
                                     "hyper-parameters");
        }
    }

private:
    const TensorTable& table_;
    std::unordered_set<std::string> names_;
};

void validateTensors(const TensorTable& table, const WhisperHParams& h)
{
    const std::int64_t audio = h.nAudioState;
    const std::int64_t text = h.nTextState;
    ExpectedTensors expect(table);

    expect.shape("encoder.positional_embedding", {audio, h.nAudioCtx});
    expect.shape("encoder.conv1.weight", {3, h.nMels, audio});
    expect.shape("encoder.conv1.bias", {1, audio});
    expect.shape("encoder.conv2.weight", {3, audio, audio});
    expect.shape("encoder.conv2.bias", {1, audio});
    for (int i = 0; i < h.nAudioLayer; ++i)
        expect.block("encoder.blocks." + std::to_string(i), audio, false);
    expect.norm("encoder.ln_post", audio);

    expect.shape("decoder.positional_embedding", {text, h.nTextCtx});
    expect.shape("decoder.token_embedding.weight", {text, h.nVocab});
    for (int i = 0; i < h.nTextLayer; ++i)
        expect.block("decoder.blocks." + std::to_string(i), text, true);
    expect.norm("decoder.ln", text);
    expect.requireNoOthers();
}

} // namespace

WhisperFile WhisperFile::open(const std::filesystem::path& path)
{
    return openModelFile<WhisperFile>(path);
}

WhisperFile WhisperFile::parse(std::shared_ptr<const ModelBytes> bytes)
{
    WhisperFile file;
    file.bytes_ = std::move(bytes);
    ByteReader reader(file.bytes_->bytes());

    readMagic(reader);
    WhisperHParams& h = file.hparams_;
    for (std::int32_t* field : {&h.nVocab, &h.nAudioCtx, &h.nAudioState, &h.nAudioHead,
                                &h.nAudioLayer, &h.nTextCtx, &h.nTextState, &h.nTextHead,
                                &h.nTextLayer, &h.nMels, &h.ftype})
        *field = reader.readI32("the hyper-parameters");
    validateHParams(h);

    const std::size_t melCount = reader.readCount("the mel filter count");
    const std::size_t binCount = reader.readCount("the mel filter width");
    if (melCount != static_cast<std::size_t>(h.nMels) ||
        binCount != static_cast<std::size_t>(melFrequencyBins))
        throw ModelFileError("model file has a mel filter bank of " + std::to_string(melCount) +
                             " x " + std::to_string(binCount) + ", expected " +
                             std::to_string(h.nMels) + " x " + std::to_string(melFrequencyBins));
    file.melFilters_ = reader.readFloats(melCount * binCount, "the mel filter bank");

    const std::size_t vocabularyCount = reader.readCount("the vocabulary size");
    if (vocabularyCount > static_cast<std::size_t>(h.nVocab))
        throw ModelFileError("model file has " + std::to_string(vocabularyCount) +
                             " vocabulary entries but n_vocab is " + std::to_string(h.nVocab));
    file.vocabulary_ = readVocabulary(reader, vocabularyCount);

    file.tensors_ = TensorTable::read(reader);
    if (!file.tensors_.empty())
        validateTensors(file.tensors_, h);
    return file;
}

} // namespace kestrune::runtime
