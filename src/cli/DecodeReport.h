#pragma once

#include "runtime/whisper/WindowDecoding.h"

#include <QByteArray>

namespace kestrune::cli {

// The result of decoding one window as one line of JSON: tokens, text, language, temperature,
// avgLogprob, firstTokenLogprob, noSpeechProb, compressionRatio, result and passes.
QByteArray decodeReport(const runtime::whisper::WindowTranscript& transcript);

} // namespace kestrune::cli
