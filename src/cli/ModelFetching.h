#pragma once

#include "cli/Arguments.h"

#include "core/models/ModelStore.h"

namespace kestrune::cli {

// The model store a command downloads with: the default folder, the address --base-url gives (the
// default one otherwise) and an access token from the variable --token-env names, if any.
ModelStore modelStoreFor(const Arguments& arguments);

// The file's path, after downloading it when it is missing. Progress goes to standard error: a
// heading once the transfer begins, then a bar redrawn in place on a terminal, a line per tenth
// otherwise. Throws ModelStoreError.
QString fetchWithProgress(const ModelStore& store, const ModelFile& file);

// The voice-activity model to use with a model file given by path: the store's file name beside
// that file, else the one in the model store's folder.
QString voiceActivityModelFor(const QString& modelFile);

} // namespace kestrune::cli
