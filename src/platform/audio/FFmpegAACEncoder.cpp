#include "platform/audio/FFmpegAACEncoder.h"

#include "core/log/Log.h"
#include "platform/plugins/aac/AACEncoderPlugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace kestrune::platform {

namespace {

struct LoadedEncoder {
    KestruneAACEncodeFunction encode = nullptr;
    QByteArray failure;
};

// The library from the directories the program's own search path names (its run path, with
// $ORIGIN expanded: the build tree, or lib/kestrune beside an installed program). Each is tried by
// full path rather than leaving the search to dlopen, which under the sanitizers searches on
// behalf of their runtime instead of the program.
void* openFromSearchPath(const char* name, QByteArray& failure)
{
    void* program = dlopen(nullptr, RTLD_LAZY);
    Dl_serinfo size;
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) {
        failure = dlerror();
        return nullptr;
    }
    std::vector<char> buffer(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (dlinfo(program, RTLD_DI_SERINFO, info) != 0) {
        failure = dlerror();
        return nullptr;
    }
    failure = QByteArray(name) + ": not found beside the program";
    for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const std::string path = std::string(info->dls_serpath[i].dls_name) + '/' + name;
        if (access(path.c_str(), F_OK) != 0)
            continue;
        if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return library;
        failure = dlerror();
    }
    return nullptr;
}

// Loaded once and kept for the life of the process.
const LoadedEncoder& loadedEncoder()
{
    static LoadedEncoder loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = openFromSearchPath(aacplugin::libraryName, loaded.failure);
        if (!library)
            return;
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
