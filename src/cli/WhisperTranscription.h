#pragma once

#include "cli/Arguments.h"

#include "core/contracts/TranscriptionEngine.h"

#include <memory>

namespace kestrune::cli {

// The on-device Whisper engine for "transcribe --engine whisper": the model a variant names
// (--model, from the model store, downloaded with progress when missing) or a model file
// (--model-file), with every --language declared.
std::unique_ptr<TranscriptionEngine> makeWhisperEngine(const Arguments& arguments);

} // namespace kestrune::cli
