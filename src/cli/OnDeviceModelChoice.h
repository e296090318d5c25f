#pragma once

#include "cli/Arguments.h"

#include "core/catalog/OnDeviceModel.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrune::cli {

// What "--model VARIANT | --model-file PATH" picked for an on-device engine: exactly one of the two.
struct OnDeviceModelChoice {
    OnDeviceModelChoice() = default; // no aggregate: GCC 12 and co_await temporaries
    // --model: the catalog model named, whose files come from the model store.
    std::optional<OnDeviceModel> model;
    // --model-file: a model file the user keeps anywhere; it exists.
    QString file;
};

// Reads --model or --model-file for the engine called `engine` ("whisper"), which runs the catalog
// models `models`. A VARIANT is a name from 'models list' or the model's stored name. Wrong usage
// when neither or both are given or the variant is not one of `models`; a failure when the file
// does not exist.
OnDeviceModelChoice chooseOnDeviceModel(const Arguments& arguments, const QString& engine,
                                        const QList<OnDeviceModel>& models);

} // namespace kestrune::cli
