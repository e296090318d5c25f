// libFuzzer entry for the model container reader: any input must either load or fail with
// ModelFileError; anything else (a crash, a sanitizer report, another exception) is a bug.
#include "runtime/ggml/ModelFileError.h"
#include "runtime/ggml/ParakeetFile.h"
#include "runtime/ggml/SileroVadFile.h"
#include "runtime/ggml/WhisperFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kestrune::runtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* begin = reinterpret_cast<const std::byte*>(data);
    const auto bytes = ModelBytes::fromBuffer(std::vector<std::byte>(begin, begin + size));
    try {
        const auto file = WhisperFile::parse(bytes);
        // Touch every tensor's data so an out-of-range view shows up under AddressSanitizer.
        volatile std::byte sink{};
        for (const auto& entry : file.tensors().entries()) {
            if (entry.view.nbytes > 0)
                sink = entry.view.data[entry.view.nbytes - 1];
        }
    } catch (const ModelFileError&) {
    }
    try {
        ParakeetFile::parse(bytes);
    } catch (const ModelFileError&) {
    }
    try {
        SileroVadFile::parse(bytes);
    } catch (const ModelFileError&) {
    }
    return 0;
}
