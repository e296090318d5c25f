#pragma once

namespace kestrune {

// Every sample array in the program is mono 32-bit float at this rate, and every engine takes it.
inline constexpr double whisperSampleRate = 16000.0;

} // namespace kestrune
