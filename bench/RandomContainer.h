#pragma once

// Model containers with random weights written in memory, for benchmarks at the published
// models' sizes without their files.
#include "runtime/compute/Half.h"
#include "runtime/tensor/TensorType.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrune::bench {

// A fast generator for filling hundreds of megabytes of weights.
struct XorShift {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

class ContainerWriter {
public:
    using TensorType = runtime::TensorType;

    void i32(std::int32_t v) { raw(&v, 4); }
    void f32(float v) { raw(&v, 4); }
    void raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::byte*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }

    // A tensor of random values: F32 near zero, F16 of ±0.05, blocks with a scale of 0.002. A
    // block type on rows that are no whole number of blocks falls back to F16.
    void tensor(const std::string& name, TensorType type, std::vector<std::int32_t> ne)
    {
        if (runtime::blockLength(type) > 1 && ne[0] % 32 != 0)
            type = TensorType::F16;
        std::byte* p = header(name, type, ne);
        const std::size_t unit = runtime::blockBytes(type);
        const std::size_t units = static_cast<std::size_t>(bytes.data() + bytes.size() - p) / unit;
        for (std::size_t u = 0; u < units; ++u, p += unit) {
            const std::uint64_t r = random.next();
            if (type == TensorType::F32) {
                const float f = static_cast<float>(static_cast<std::int64_t>(r % 2001) - 1000) * 1e-5f;
                std::memcpy(p, &f, 4);
            } else if (type == TensorType::F16) {
                const std::uint16_t h =
                    runtime::floatToHalf(static_cast<float>(static_cast<std::int64_t>(r % 2001) - 1000) * 5e-5f);
                std::memcpy(p, &h, 2);
            } else {
                for (std::size_t k = 0; k < unit; k += 8) {
                    const std::uint64_t bits = random.next();
                    std::memcpy(p + k, &bits, std::min<std::size_t>(8, unit - k));
                }
                const std::uint16_t scale = runtime::floatToHalf(0.002f);
                std::memcpy(p, &scale, 2);
                if (type == TensorType::Q5_1)
                    std::memcpy(p + 2, &scale, 2);
            }
        }
    }

    // An F32 tensor holding one value everywhere (norm gains, variances).
    void constant(const std::string& name, float value, std::vector<std::int32_t> ne)
    {
        std::byte* p = header(name, TensorType::F32, ne);
        for (; p < bytes.data() + bytes.size(); p += 4)
            std::memcpy(p, &value, 4);
    }

    std::vector<std::byte> bytes;
    XorShift random;

private:
    // Writes the record's header and makes room for its data; returns where the data starts.
    std::byte* header(const std::string& name, TensorType type, const std::vector<std::int32_t>& ne)
    {
        i32(static_cast<std::int32_t>(ne.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(static_cast<std::int32_t>(type));
        for (auto e : ne)
            i32(e);
        raw(name.data(), name.size());
        std::int64_t elements = 1;
        for (auto e : ne)
            elements *= e;
        const std::size_t start = bytes.size();
        bytes.resize(start + static_cast<std::size_t>(elements / runtime::blockLength(type)) * runtime::blockBytes(type));
        return bytes.data() + start;
    }
};

// The file `key` names in the temporary folder, written from `bytes()` the first time it is asked
// for in this run; every such file is removed when the program ends.
inline std::filesystem::path temporaryModelFile(const std::string& key, const std::function<std::vector<std::byte>()>& bytes)
{
    static std::map<std::string, std::filesystem::path> written;
    if (const auto found = written.find(key); found != written.end())
        return found->second;
    const auto path = std::filesystem::temp_directory_path() /
                      ("kestrune-bench-" + std::to_string(getpid()) + "-" + key + ".bin");
    const auto data = bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    written.emplace(key, path);
    static const struct Cleanup {
        ~Cleanup()
        {
            for (const auto& [name, file] : written)
                std::filesystem::remove(file);
        }
    } cleanup;
    return path;
}

} // namespace kestrune::bench
