#pragma once

#include "support/TestData.h"

#include "runtime/parakeet/TdtGreedyDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace kestrune::runtime::parakeet::test {

inline const char* const modelFiles[] = {"parakeet-small-random/model-f32.bin", "parakeet-small-random/model-f16.bin"};

struct Clip {
    const char* name;
    std::size_t samples; // the first samples of jfk.wav
};
inline const Clip clips[] = {{"jfk", 176000}, {"jfk-5s", 80000}, {"jfk-8s", 128000}};

inline std::vector<float> readFloats(const std::filesystem::path& relative)
{
    std::ifstream in(kestrune::test::testDataFile(relative), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// The reference's greedy decode: text, and per token its id, frame and duration.
struct ReferenceDecode {
    std::string text;
    std::vector<DecodedToken> tokens;
};

inline ReferenceDecode readDecode(const std::string& clip)
{
    std::ifstream in(kestrune::test::testDataFile("parakeet-small-random/" + clip + "/decode.txt"));
    ReferenceDecode out;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("text: ")) {
            out.text = line.substr(6);
        } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            std::istringstream fields(line);
            int index = 0;
            DecodedToken token;
            fields >> index >> token.id >> token.frame >> token.duration;
            out.tokens.push_back(token);
        }
    }
    return out;
}

// The largest absolute difference over the first `rows` rows of `width` values.
inline float maxDifference(const float* a, const float* b, std::size_t count)
{
    float worst = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

} // namespace kestrune::runtime::parakeet::test
