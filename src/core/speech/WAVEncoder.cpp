#include "core/speech/WAVEncoder.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrune::WAVEncoder {

namespace {

template <typename T>
void appendLittleEndian(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

std::int16_t toPCM16(float sample)
{
    if (std::isnan(sample) || sample >= 1.0f)
        return 32767;
    return static_cast<std::int16_t>(std::max(sample, -1.0f) * 32767.0f);
}

} // namespace

QByteArray encode(std::span<const float> samples, int sampleRate)
{
    const auto dataBytes = static_cast<std::uint32_t>(2 * samples.size());
    QByteArray out;
    out.reserve(qsizetype(44 + dataBytes));
    out.append("RIFF", 4);
    appendLittleEndian<std::uint32_t>(out, 36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendLittleEndian<std::uint32_t>(out, 16);
    appendLittleEndian<std::uint16_t>(out, 1);
    appendLittleEndian<std::uint16_t>(out, 1);
    appendLittleEndian<std::uint32_t>(out, static_cast<std::uint32_t>(sampleRate));
    appendLittleEndian<std::uint32_t>(out, static_cast<std::uint32_t>(sampleRate) * 2);
    appendLittleEndian<std::uint16_t>(out, 2);
    appendLittleEndian<std::uint16_t>(out, 16);
    out.append("data", 4);
    appendLittleEndian<std::uint32_t>(out, dataBytes);
    for (const float sample : samples)
        appendLittleEndian<std::int16_t>(out, toPCM16(sample));
    return out;
}

} // namespace kestrune::WAVEncoder
