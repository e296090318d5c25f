#include "runtime/audio/Wav.h"
#include "support/TestData.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <unistd.h>

using namespace kestrune::runtime;

namespace {

void put(std::vector<std::byte>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xffu));
}

void putId(std::vector<std::byte>& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::byte>(id[i]));
}

struct WavSpec {
    std::uint16_t code = 1;
    int channels = 1;
    int rate = 16000;
    int bits = 16;
    bool extensible = false;
    bool extraChunk = false;
};

// A WAV file around already-encoded sample bytes.
std::vector<std::byte> makeWav(const WavSpec& spec, const std::vector<std::byte>& data)
{
    std::vector<std::byte> out;
    putId(out, "RIFF");
    put(out, 0, 4); // the RIFF size is not checked by readers in practice
    putId(out, "WAVE");
    if (spec.extraChunk) {
        putId(out, "LIST");
        put(out, 3, 4);
        put(out, 0xabcdef, 3);
        out.push_back(std::byte{0}); // pad byte of an odd-sized chunk
    }
    putId(out, "fmt ");
    put(out, spec.extensible ? 40 : 16, 4);
    put(out, spec.extensible ? 0xfffe : spec.code, 2);
    put(out, static_cast<std::uint64_t>(spec.channels), 2);
    put(out, static_cast<std::uint64_t>(spec.rate), 4);
    const int align = spec.channels * spec.bits / 8;
    put(out, static_cast<std::uint64_t>(spec.rate * align), 4);
    put(out, static_cast<std::uint64_t>(align), 2);
    put(out, static_cast<std::uint64_t>(spec.bits), 2);
    if (spec.extensible) {
        put(out, 22, 2);
        put(out, static_cast<std::uint64_t>(spec.bits), 2);
        put(out, 0, 4);
        put(out, spec.code, 2);
        for (int i = 0; i < 14; ++i)
            out.push_back(std::byte{0});
    }
    putId(out, "data");
    put(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::byte> encode(const std::vector<double>& values, const WavSpec& spec)
{
    std::vector<std::byte> data;
    for (double v : values) {
        if (spec.code == 3) {
            const float f = static_cast<float>(v);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put(data, bits, 4);
        } else if (spec.bits == 8) {
            put(data, static_cast<std::uint64_t>(std::lround(v * 128 + 128)), 1);
        } else {
            const double scale = std::ldexp(1.0, spec.bits - 1);
            put(data, static_cast<std::uint64_t>(std::llround(v * scale)), spec.bits / 8);
        }
    }
    return data;
}

} // namespace

TEST(WavTest, DecodesEverySampleFormat)
{
    const std::vector<double> values = {0.0, 0.5, -0.5, -1.0, 0.25, -0.125};
    const WavSpec specs[] = {
        {1, 1, 16000, 8, false, false},  {1, 1, 16000, 16, false, false}, {1, 1, 44100, 24, false, true},
        {1, 1, 8000, 32, false, false},  {3, 1, 16000, 32, false, false}, {3, 1, 48000, 32, true, false},
        {1, 1, 16000, 24, true, false},
    };
    for (const WavSpec& spec : specs) {
        const WavAudio audio = decodeWav(makeWav(spec, encode(values, spec)));
        EXPECT_EQ(audio.sampleRate, spec.rate);
        EXPECT_EQ(audio.channels, 1);
        ASSERT_EQ(audio.samples.size(), values.size()) << spec.bits;
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ(audio.samples[i], static_cast<float>(values[i])) << "code " << spec.code << " bits " << spec.bits;
    }
}

TEST(WavTest, MixesChannelsToMonoAndDropsAPartialLastFrame)
{
    const WavSpec stereo{1, 2, 16000, 16, false, false};
    auto data = encode({0.5, 0.25, -1.0, 0.0}, stereo);
    data.push_back(std::byte{0x12}); // half a sample: a partial frame
    const WavAudio audio = decodeWav(makeWav(stereo, data));
    ASSERT_EQ(audio.samples.size(), 4u);
    EXPECT_EQ(mixToMono(audio.samples, audio.channels), (std::vector<float>{0.375f, -0.5f}));
}

TEST(WavTest, RejectsMalformedFiles)
{
    const WavSpec pcm16;
    const auto good = makeWav(pcm16, encode({0.1, 0.2}, pcm16));
    auto truncated = good;
    truncated.resize(truncated.size() - 1);
    auto notRiff = good;
    notRiff[0] = std::byte{'X'};
    const WavSpec adpcm{2, 1, 16000, 4, false, false};
    const WavSpec float64{3, 1, 16000, 64, false, false};
    const WavSpec noChannels{1, 0, 16000, 16, false, false};
    const std::vector<std::pair<std::vector<std::byte>, std::string>> cases = {
        {truncated, "truncated"},
        {notRiff, "RIFF"},
        {std::vector<std::byte>(good.begin(), good.begin() + 12), "no format chunk"},
        {std::vector<std::byte>(good.begin(), good.begin() + 36), "no data chunk"},
        {makeWav(adpcm, {}), "unsupported sample format"},
        {makeWav(float64, {}), "unsupported sample format"},
        {makeWav(noChannels, {}), "no channels"},
    };
    for (const auto& [bytes, message] : cases) {
        try {
            decodeWav(bytes);
            ADD_FAILURE() << "accepted a file that should fail with: " << message;
        } catch (const WavError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(readWav("/nonexistent/file.wav"), WavError);
}

TEST(WavTest, ResamplesToSixteenKilohertzKeepingPitchAndLevel)
{
    // 0.5 s of a 1 kHz sine at 44.1 kHz.
    const int rate = 44100;
    std::vector<float> sine(rate / 2);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
    const auto out = resample(sine, rate, 16000);
    ASSERT_NEAR(static_cast<double>(out.size()), 8000.0, 2.0);
    // Away from the edges the output is the same sine sampled at 16 kHz (up to the filter's delay,
    // which soxr compensates).
    double worst = 0;
    for (std::size_t i = 400; i + 400 < out.size(); ++i)
        worst = std::max(worst, std::abs(out[i] - 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 16000)));
    EXPECT_LT(worst, 1e-3);
    EXPECT_EQ(resample(sine, rate, rate).size(), sine.size());
}

TEST(WavTest, ReadsAStereoFileAsSixteenKilohertzMono)
{
    // 0.25 s of stereo at 48 kHz: a 500 Hz sine on the left, silence on the right.
    const WavSpec spec{3, 2, 48000, 32, false, false};
    std::vector<double> interleaved;
    for (int i = 0; i < 12000; ++i) {
        interleaved.push_back(0.8 * std::sin(2 * std::numbers::pi * 500.0 * i / 48000));
        interleaved.push_back(0.0);
    }
    const auto bytes = makeWav(spec, encode(interleaved, spec));
    const auto path = std::filesystem::temp_directory_path() / ("kestrune-wav-test-" + std::to_string(::getpid()) + ".wav");
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const auto mono = readWavAs16kMono(path);
    std::filesystem::remove(path);
    ASSERT_NEAR(static_cast<double>(mono.size()), 4000.0, 2.0);
    for (std::size_t i = 200; i + 200 < mono.size(); ++i)
        ASSERT_NEAR(mono[i], 0.4 * std::sin(2 * std::numbers::pi * 500.0 * static_cast<double>(i) / 16000), 1e-3) << i;
}

TEST(WavTest, ReadsTheSpeechSample)
{
    KESTRUNE_REQUIRE_TESTDATA("jfk.wav");
    const auto path = kestrune::test::testDataFile("jfk.wav");
    const WavAudio audio = readWav(path);
    EXPECT_EQ(audio.sampleRate, 16000);
    EXPECT_EQ(audio.channels, 1);
    ASSERT_EQ(audio.samples.size(), 176000u);
    // Sample values are int16 / 32768, as the reference reads them.
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(std::filesystem::file_size(path) - 176000 * 2)); // data is the last chunk
    std::int16_t first[64];
    file.read(reinterpret_cast<char*>(first), sizeof first);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(audio.samples[static_cast<std::size_t>(i)], static_cast<float>(first[i]) / 32768.0f);
}
