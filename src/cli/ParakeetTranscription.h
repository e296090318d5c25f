#pragma once

#include "cli/Arguments.h"

#include "core/contracts/TranscriptionEngine.h"

#include <memory>

namespace kestrune::cli {

// The on-device Parakeet engine for "transcribe --engine parakeet": the model given by
// --model-file, or parakeetTDT06BV3 (--model) from the model store, downloaded as 'models fetch'
// does (with progress on standard error) when it is not there yet; the first --language is its
// language.
std::unique_ptr<TranscriptionEngine> makeParakeetEngine(const Arguments& arguments);

} // namespace kestrune::cli
