#include "runtime/audio/Wav.h"
#include "runtime/whisper/LogMel.h"
#include "support/TestData.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

using namespace kestrune::runtime;

namespace {

std::vector<float> readFloats(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<float> values(std::filesystem::file_size(path) / sizeof(float));
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

} // namespace

TEST(LogMelTest, MatchesTheReferenceOnSpeech)
{
    KESTRUNE_REQUIRE_TESTDATA("jfk.wav");
    KESTRUNE_REQUIRE_TESTDATA("whisper-mel80-filters.f32");
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/logmel.f32");
    const auto samples = readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    ASSERT_EQ(samples.size(), 176000u);
    const whisper::LogMel logMel(readFloats(kestrune::test::testDataFile("whisper-mel80-filters.f32")), 80);
    const auto mel = logMel.compute(samples);
    const auto expected = readFloats(kestrune::test::testDataFile("whisper-tiny-random/logmel.f32"));
    ASSERT_EQ(mel.size(), expected.size());
    float worst = 0.0f;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < mel.size(); ++i) {
        const float diff = std::abs(mel[i] - expected[i]);
        if (diff > worst) {
            worst = diff;
            worstAt = i;
        }
    }
    EXPECT_LE(worst, 1e-4f) << "mel " << worstAt / 3000 << " frame " << worstAt % 3000;
    // The floor sits at the maximum − 8 of the whole padded spectrogram.
    EXPECT_NEAR(mel[0], -0.538741946f, 1e-5f);
    EXPECT_NEAR(mel[2999], -0.538741946f, 1e-5f);
}

TEST(LogMelTest, SilenceAndFrameCounts)
{
    std::vector<float> filters(128 * whisper::frequencyBins, 0.01f);
    const whisper::LogMel logMel(filters, 128);
    // Silence: every value is log10(1e-10) = −10 → (−10 + 4) / 4.
    const auto silent = logMel.compute({});
    ASSERT_EQ(silent.size(), 128u * 3000u);
    for (float v : silent)
        ASSERT_FLOAT_EQ(v, -1.5f);
    // More frames than the padded spectrogram holds are zeros, as the reference's padding.
    const std::vector<float> tone(1600, 0.5f);
    const auto wide = logMel.compute(tone, 3020);
    ASSERT_EQ(wide.size(), 128u * 3020u);
    EXPECT_EQ(wide[3019], 0.0f);
    EXPECT_NE(wide[3009], 0.0f); // 0.1 s + 30 s = 3010 frames
    EXPECT_EQ(wide[3010], 0.0f);
    EXPECT_THROW(whisper::LogMel(filters, 80), std::invalid_argument);
}
