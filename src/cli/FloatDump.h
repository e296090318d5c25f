#pragma once

#include <filesystem>
#include <span>

namespace kestrune::cli {

// Writes raw little-endian float32 values to a temporary file beside `path` and renames it into
// place, so a reader never sees a partial dump. Throws std::runtime_error when it cannot.
void writeFloats(const std::filesystem::path& path, std::span<const float> values);

} // namespace kestrune::cli
