#pragma once

// The AAC encoder lives in a library of its own that the program loads on its first upload: FFmpeg
// brings in well over a hundred libraries, which a program that mostly waits for a key should not
// keep in memory. The library's one entry point speaks plain C, so nothing of C++ (exceptions,
// allocators, type identity) crosses between the two.

#include <cstddef>

extern "C" {

// Receives the finished file's bytes (called once, on success only).
typedef void (*KestruneAACSink)(void* context, const unsigned char* bytes, std::size_t size);

// Encodes `count` mono float samples at `sampleRate` as AAC-LC at `bitRate` in an .m4a file.
// Returns 0 on success; otherwise writes the reason, NUL-terminated, into `error` and returns -1.
typedef int (*KestruneAACEncodeFunction)(const float* samples, std::size_t count, int sampleRate, int bitRate,
                                         KestruneAACSink sink, void* context, char* error, std::size_t errorSize);
}

namespace kestrune::platform::aacplugin {

inline constexpr const char* libraryName = "libkestrune-aac.so";
inline constexpr const char* encodeSymbol = "kestrune_aac_encode";

} // namespace kestrune::platform::aacplugin
