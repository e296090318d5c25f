#pragma once

#include <QString>

#include <vector>

namespace kestrune::platform {

// Reads any audio file FFmpeg can decode (WAV, FLAC, MP3, AAC/M4A, Ogg …) as mono float samples
// at `sampleRate`: channels are mixed down and the rate converted. Throws std::runtime_error with
// the reason when the file cannot be read.
std::vector<float> readAudioFile(const QString& path, int sampleRate);

} // namespace kestrune::platform
