#include "cli/FloatDump.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kestrune::cli {

void writeFloats(const std::filesystem::path& path, std::span<const float> values)
{
    const std::filesystem::path temporary =
        path.string() + ".tmp-" + std::to_string(static_cast<long>(::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(values.data()),
                  static_cast<std::streamsize>(values.size() * sizeof(float)));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw std::runtime_error("cannot write '" + path.string() + "'");
        }
    }
    std::filesystem::rename(temporary, path);
}

} // namespace kestrune::cli
