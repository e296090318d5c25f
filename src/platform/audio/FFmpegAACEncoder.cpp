#include "platform/audio/FFmpegAACEncoder.h"

#include "core/log/Log.h"
#include "platform/plugins/aac/AACEncoderPlugin.h"

#include <dlfcn.h>

#include <mutex>

namespace kestrune::platform {

namespace {

struct LoadedEncoder {
    KestruneAACEncodeFunction encode = nullptr;
    QByteArray failure;
};

// Loaded once and kept for the life of the process: it is found next to the program (its run
// path), never through the current folder.
const LoadedEncoder& loadedEncoder()
{
    static LoadedEncoder loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen(aacplugin::libraryName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            loaded.failure = dlerror();
            return;
        }
        loaded.encode = reinterpret_cast<KestruneAACEncodeFunction>(dlsym(library, aacplugin::encodeSymbol));
        if (!loaded.encode)
            loaded.failure = dlerror();
    });
    return loaded;
}

} // namespace

std::optional<QByteArray> FFmpegAACEncoder::encode(std::span<const float> samples, double sampleRate) const
{
    if (samples.empty())
        return std::nullopt;
    const LoadedEncoder& encoder = loadedEncoder();
    if (!encoder.encode) {
        log::error(log::Category::audio, "AAC encoding failed: %{public}s", encoder.failure.constData());
        return std::nullopt;
    }
    QByteArray file;
    char error[256] = {};
    const int status = encoder.encode(
        samples.data(), samples.size(), int(sampleRate), bitRate,
        [](void* context, const unsigned char* bytes, std::size_t size) {
            *static_cast<QByteArray*>(context) = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size));
        },
        &file, error, sizeof error);
    if (status != 0) {
        log::error(log::Category::audio, "AAC encoding failed: %{public}s", error);
        return std::nullopt;
    }
    return file;
}

} // namespace kestrune::platform
