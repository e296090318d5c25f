#pragma once

#include "core/catalog/OnDeviceModel.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kestrune {

// A file the model store can fetch: the weights of an on-device model, the speaker model of the
// voice filter, or the voice-activity model that cuts long recordings. It lives in `models/<folder>/<fileName>` and comes from the Hugging Face repository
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
    // The file's SHA-256 (lower-case hex) where it is known in advance; a download must match it
    // besides what the server publishes. Empty when only the server's word counts.
    QByteArray sha256 = {};

    static ModelFile of(OnDeviceModel model);
    // The speaker-embedding network the voice filter compares voices with.
    static ModelFile speakerEmbedding();
    // The Silero voice-activity model the on-device Whisper engine cuts recordings over 30 s with.
    static ModelFile voiceActivity();
    // Every file the store knows: the on-device models in their order, the speaker model, then the
    // voice-activity model.
    static const QList<ModelFile>& all();
    // The file of that name or folder; none for anything else.
    static std::optional<ModelFile> named(const QString& nameOrFolder);

    friend bool operator==(const ModelFile&, const ModelFile&) = default;
};

} // namespace kestrune
