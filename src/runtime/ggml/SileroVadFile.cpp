#include "runtime/ggml/SileroVadFile.h"

#include "runtime/ggml/ModelFileError.h"

#include <string_view>
#include <unordered_set>

namespace kestrune::runtime {

namespace {

constexpr std::string_view modelType = "silero-16k";

void requireValue(ByteReader& reader, std::int32_t expected, const char* what)
{
    const std::int32_t value = reader.readI32(what);
    if (value != expected)
        throw ModelFileError("unsupported voice-activity model: " + std::string(what) + " is " +
                             std::to_string(value) + ", expected " + std::to_string(expected));
}

void validateTensors(const TensorTable& table)
{
    using File = SileroVadFile;
    std::unordered_set<std::string> names;
    const auto expect = [&](const std::string& name, std::initializer_list<std::int64_t> ne) {
        table.requireShape(name, ne);
        names.insert(name);
    };
    for (int i = 0; i < File::encoderLayers; ++i) {
        const std::string prefix = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
        expect(prefix + "weight", {File::kernelSize, File::encoderIn[i], File::encoderOut[i]});
        expect(prefix + "bias", {File::encoderOut[i]});
    }
    expect("_model.decoder.rnn.weight_ih", {File::lstmWidth, 4 * File::lstmWidth});
    expect("_model.decoder.rnn.weight_hh", {File::lstmWidth, 4 * File::lstmWidth});
    expect("_model.decoder.rnn.bias_ih", {4 * File::lstmWidth});
    expect("_model.decoder.rnn.bias_hh", {4 * File::lstmWidth});
    expect("_model.decoder.decoder.2.weight", {File::lstmWidth});
    expect("_model.decoder.decoder.2.bias", {1});
    expect("_model.stft.forward_basis_buffer", {File::stftTaps, 1, File::stftFilters});
    for (const auto& entry : table.entries()) {
        if (!names.contains(entry.name))
            throw ModelFileError("voice-activity model file holds the unexpected tensor '" + entry.name + "'");
    }
}

} // namespace

SileroVadFile SileroVadFile::open(const std::filesystem::path& path)
{
    return openModelFile<SileroVadFile>(path);
}

SileroVadFile SileroVadFile::parse(std::shared_ptr<const ModelBytes> bytes)
{
    SileroVadFile file;
    file.bytes_ = std::move(bytes);
    ByteReader reader(file.bytes_->bytes());
    readMagic(reader);

    const std::size_t typeLength = reader.readCount("the model type");
    if (typeLength > 256)
        throw ModelFileError("model file is malformed: a model type of " + std::to_string(typeLength) + " bytes");
    const auto typeBytes = reader.readBytes(typeLength, "the model type");
    const std::string_view type(reinterpret_cast<const char*>(typeBytes.data()), typeBytes.size());
    if (type != modelType)
        throw ModelFileError("not a 16 kHz Silero voice-activity model (model type '" + std::string(type) + "')");
    for (int i = 0; i < 3; ++i) {
        const std::int32_t part = reader.readI32("the version");
        if (part < 0)
            throw ModelFileError("model file is malformed: negative version number");
        if (i > 0)
            file.version_ += '.';
        file.version_ += std::to_string(part);
    }
    requireValue(reader, windowSamples, "the window size");
    requireValue(reader, contextSamples, "the context size");
    requireValue(reader, encoderLayers, "the encoder layer count");
    for (int i = 0; i < encoderLayers; ++i) {
        requireValue(reader, encoderIn[i], "an encoder input width");
        requireValue(reader, encoderOut[i], "an encoder output width");
        requireValue(reader, kernelSize, "an encoder kernel size");
    }
    requireValue(reader, lstmWidth, "the LSTM input width");
    requireValue(reader, lstmWidth, "the LSTM width");
    requireValue(reader, lstmWidth, "the output convolution's input width");
    requireValue(reader, 1, "the output convolution's width");

    file.tensors_ = TensorTable::read(reader);
    validateTensors(file.tensors_);
    return file;
}

} // namespace kestrune::runtime
