// libFuzzer entry for the ONNX reader and the speaker network's weight binding: any input must
// either bind or fail with ModelFileError; anything else (a crash, a sanitizer report, another
// exception) is a bug.
#include "runtime/ggml/ModelFileError.h"
#include "runtime/onnx/OnnxModel.h"
#include "runtime/speaker/ResNetWeights.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kestrune::runtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* begin = reinterpret_cast<const std::byte*>(data);
    try {
        const auto model = onnx::OnnxModel::parse(ModelBytes::fromBuffer(std::vector<std::byte>(begin, begin + size)));
        for (const auto& tensor : model.initializers()) {
            try {
                tensor.floats();
            } catch (const ModelFileError&) {
            }
        }
        speaker::ResNetWeights::bind(model);
    } catch (const ModelFileError&) {
    }
    return 0;
}
