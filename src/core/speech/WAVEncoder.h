#pragma once

#include <QByteArray>

#include <span>

namespace kestrune {

// 16-bit PCM mono WAV with the canonical 44-byte header.
namespace WAVEncoder {

// Each sample becomes 32767 when it is 1 or more (or not a number), otherwise
// max(s, -1) * 32767 truncated toward zero, so -1 maps to -32767, never -32768.
QByteArray encode(std::span<const float> samples, int sampleRate);

} // namespace WAVEncoder

} // namespace kestrune
