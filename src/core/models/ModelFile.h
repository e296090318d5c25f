#pragma once

#include "core/catalog/OnDeviceModel.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrune {

// A file the model store can fetch: the weights of an on-device model, or the speaker model of the
// voice filter. It lives in `models/<folder>/<fileName>` and comes from the Hugging Face repository
// `repository` (`<base>/<repository>/resolve/main/<fileName>`).
struct ModelFile {
    // What the command line calls it: the on-device model's case name ("baseEN").
    QString name;
    // The folder under models/: the on-device model's raw value.
    QString folder;
    QString repository;
    QString fileName;
    // The size of the file, as shown to the user.
    QString approximateSize;

    static ModelFile of(OnDeviceModel model);
    // The speaker-embedding network the voice filter compares voices with.
    static ModelFile speakerEmbedding();
    // Every file the store knows: the on-device models in their order, then the speaker model.
    static const QList<ModelFile>& all();
    // The file of that name or folder; none for anything else.
    static std::optional<ModelFile> named(const QString& nameOrFolder);

    friend bool operator==(const ModelFile&, const ModelFile&) = default;
};

} // namespace kestrune
