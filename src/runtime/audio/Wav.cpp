#include "runtime/audio/Wav.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <soxr.h>

namespace kestrune::runtime {

namespace {

std::uint16_t u16(const std::byte* p)
{
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | std::to_integer<unsigned>(p[1]) << 8);
}

std::uint32_t u32(const std::byte* p)
{
    return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}

bool hasId(const std::byte* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xfffe;

struct Format {
    std::uint16_t code = 0;
    int channels = 0;
    int sampleRate = 0;
    int blockAlign = 0;
    int bits = 0;
};

Format parseFormat(const std::byte* p, std::uint32_t size)
{
    if (size < 16)
        throw WavError("WAV file: the format chunk is too short");
    Format format;
    format.code = u16(p);
    format.channels = u16(p + 2);
    format.sampleRate = static_cast<int>(u32(p + 4));
    format.blockAlign = u16(p + 12);
    format.bits = u16(p + 14);
    if (format.code == formatExtensible) {
        if (size < 40)
            throw WavError("WAV file: the extensible format chunk is too short");
        format.code = u16(p + 24); // the first two bytes of the sub-format GUID
    }
    if (format.channels == 0)
        throw WavError("WAV file: no channels");
    if (format.sampleRate <= 0 || static_cast<std::uint32_t>(format.sampleRate) > 1'000'000)
        throw WavError("WAV file: implausible sample rate " + std::to_string(u32(p + 4)));
    const bool pcm = format.code == formatPcm &&
                     (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32);
    const bool floating = format.code == formatFloat && format.bits == 32;
    if (!pcm && !floating)
        throw WavError("WAV file: unsupported sample format (code " + std::to_string(format.code) + ", " +
                       std::to_string(format.bits) + " bits); supported are 8/16/24/32-bit PCM and 32-bit float");
    if (format.blockAlign != format.channels * format.bits / 8)
        throw WavError("WAV file: block alignment does not match channels and sample size");
    return format;
}

float decodeSample(const std::byte* p, const Format& format)
{
    switch (format.bits) {
    case 8: return (static_cast<float>(std::to_integer<int>(p[0])) - 128.0f) / 128.0f;
    case 16: return static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
    case 24: {
        const auto raw = static_cast<std::int32_t>(u32(p) << 8) >> 8; // p holds the three bytes and a zero
        return static_cast<float>(raw) / 8388608.0f;
    }
    default:
        if (format.code == formatFloat) {
            float v;
            const std::uint32_t bits = u32(p);
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
    }
}

} // namespace

WavAudio decodeWav(std::span<const std::byte> bytes)
{
    if (bytes.size() < 12 || !hasId(bytes.data(), "RIFF") || !hasId(bytes.data() + 8, "WAVE"))
        throw WavError("not a WAV file (no RIFF/WAVE header)");
    std::optional<Format> format;
    std::span<const std::byte> data;
    bool haveData = false;
    std::size_t offset = 12;
    while (offset + 8 <= bytes.size() && !haveData) {
        const std::byte* header = bytes.data() + offset;
        const std::uint32_t size = u32(header + 4);
        const std::size_t available = bytes.size() - offset - 8;
        if (hasId(header, "data")) {
            if (!format)
                throw WavError("WAV file: the data chunk comes before the format chunk");
            // Streaming writers leave the size at its maximum; the samples then run to the end.
            if (size != 0xffffffffu && size > available)
                throw WavError("WAV file: truncated (the data chunk claims " + std::to_string(size) +
                               " bytes, " + std::to_string(available) + " present)");
            data = bytes.subspan(offset + 8, std::min<std::size_t>(size, available));
            haveData = true;
        } else {
            if (size > available)
                throw WavError("WAV file: truncated chunk");
            if (hasId(header, "fmt "))
                format = parseFormat(header + 8, size);
            offset += 8 + size + (size & 1u);
        }
    }
    if (!format)
        throw WavError("WAV file: no format chunk");
    if (!haveData)
        throw WavError("WAV file: no data chunk");

    WavAudio audio;
    audio.sampleRate = format->sampleRate;
    audio.channels = format->channels;
    const std::size_t bytesPerSample = static_cast<std::size_t>(format->bits / 8);
    const std::size_t frames = data.size() / static_cast<std::size_t>(format->blockAlign); // a partial last frame is dropped
    const std::size_t count = frames * static_cast<std::size_t>(format->channels);
    audio.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::byte* p = data.data() + i * bytesPerSample;
        if (format->bits == 24) {
            // Assemble three bytes without reading past the sample.
            std::byte padded[4] = {p[0], p[1], p[2], std::byte{0}};
            audio.samples[i] = decodeSample(padded, *format);
        } else {
            audio.samples[i] = decodeSample(p, *format);
        }
    }
    return audio;
}

WavAudio readWav(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw WavError("cannot open " + path.string());
    std::vector<char> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw WavError("cannot read " + path.string());
    return decodeWav(std::as_bytes(std::span(raw)));
}

std::vector<float> mixToMono(std::span<const float> interleaved, int channels)
{
    if (channels <= 0)
        throw std::invalid_argument("mixToMono: channel count must be positive");
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        mono[f] = sum / static_cast<float>(channels);
    }
    return mono;
}

std::vector<float> resample(std::span<const float> mono, int fromRate, int toRate)
{
    if (fromRate <= 0 || toRate <= 0)
        throw std::invalid_argument("resample: sample rates must be positive");
    if (fromRate == toRate || mono.empty())
        return {mono.begin(), mono.end()};
    const auto outLength = static_cast<std::size_t>(
        (static_cast<std::uint64_t>(mono.size()) * static_cast<std::uint64_t>(toRate) + static_cast<std::uint64_t>(fromRate) - 1) /
        static_cast<std::uint64_t>(fromRate));
    std::vector<float> out(outLength);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, mono.data(), mono.size(), nullptr, out.data(),
                                            out.size(), &done, &io, &quality, nullptr);
    if (error != nullptr)
        throw std::runtime_error(std::string("resampling failed: ") + error);
    out.resize(done);
    return out;
}

std::vector<float> readWavAs16kMono(const std::filesystem::path& path)
{
    const WavAudio audio = readWav(path);
    std::vector<float> mono = audio.channels == 1 ? audio.samples : mixToMono(audio.samples, audio.channels);
    return resample(mono, audio.sampleRate, 16000);
}

} // namespace kestrune::runtime
