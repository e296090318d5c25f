#pragma once

// The random-weight reference model and its golden outputs on two clips of jfk.wav.
#include "support/TestData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

namespace kestrune::test {

inline std::vector<float> readFloatFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<float> values(std::filesystem::file_size(path) / sizeof(float));
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

struct ReferenceClip {
    const char* folder;
    std::int64_t firstSample;
    std::int64_t samples;
    std::int64_t frames;
    std::int64_t trunkFrames;

    std::vector<float> golden(const char* file) const
    {
        return readFloatFile(testDataFile(std::filesystem::path("speaker-random") / folder / file));
    }
};

inline const ReferenceClip referenceClips[] = {
    {"jfk-6s", 0, 96000, 598, 75},
    {"jfk-2.0s-1.5s", 32000, 24000, 148, 19},
};

struct Deviation {
    double largest = 0.0;
    double rms = 0.0;
    double largestGolden = 0.0;
    std::size_t at = 0;
};

inline Deviation deviation(std::span<const float> actual, std::span<const float> golden)
{
    Deviation d;
    double squares = 0.0;
    for (std::size_t i = 0; i < golden.size() && i < actual.size(); ++i) {
        const double diff = std::abs(static_cast<double>(actual[i]) - golden[i]);
        squares += diff * diff;
        d.largestGolden = std::max(d.largestGolden, std::abs(static_cast<double>(golden[i])));
        if (!(diff <= d.largest)) {
            d.largest = diff;
            d.at = i;
        }
    }
    d.rms = golden.empty() ? 0.0 : std::sqrt(squares / static_cast<double>(golden.size()));
    return d;
}

// Activations, statistics and embeddings computed from the golden features: the reference's
// tolerance of 1e-5 relative to the largest golden value, plus 1e-5.
inline void expectActivationsMatch(std::span<const float> actual, std::span<const float> golden, const std::string& what)
{
    ASSERT_EQ(actual.size(), golden.size()) << what;
    const Deviation d = deviation(actual, golden);
    EXPECT_LE(d.largest, 1e-5 * d.largestGolden + 1e-5)
        << what << ": worst at " << d.at << ", largest |golden| " << d.largestGolden;
}

} // namespace kestrune::test

#define KESTRUNE_REQUIRE_SPEAKER_REFERENCE()                                                       \
    do {                                                                                           \
        KESTRUNE_REQUIRE_TESTDATA("speaker-random/model.onnx");                                    \
        KESTRUNE_REQUIRE_TESTDATA("jfk.wav");                                                      \
    } while (false)
