#include "cli/WhisperTranscription.h"

#include "cli/ModelFetching.h"
#include "cli/OnDeviceModelChoice.h"

#include "core/catalog/OnDeviceModel.h"
#include "core/speech/LocalWhisperEngine.h"
#include "platform/speech/RuntimeWhisperRecognizer.h"
#include "runtime/ggml/WhisperFile.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune::cli {

namespace {

using platform::RuntimeWhisperRecognizerPackage;

QList<OnDeviceModel> whisperModels()
{
    QList<OnDeviceModel> models;
    for (const OnDeviceModel model : OnDeviceModel::allCases()) {
        if (model.localWhisperModelID())
            models.append(model);
    }
    return models;
}

// A model file stands for a catalog model of its kind, so the engine decodes an English-only file
// as English and lets a multilingual one detect its language.
OnDeviceModel modelOfFile(const QString& path)
{
    try {
        const auto file = runtime::WhisperFile::open(path.toStdString());
        return file.hparams().nVocab == 51864 ? OnDeviceModel::baseEN : OnDeviceModel::largeV3Turbo;
    } catch (const std::exception& error) {
        throw CommandError::failure(QString::fromUtf8(error.what()));
    }
}

} // namespace

std::unique_ptr<TranscriptionEngine> makeWhisperEngine(const Arguments& arguments)
{
    const OnDeviceModelChoice choice = chooseOnDeviceModel(arguments, QStringLiteral("whisper"), whisperModels());
    const QStringList languages = arguments.values(QStringLiteral("language"));
    if (choice.model) {
        // Fetched here, as 'models fetch' does, so that the download shows; the engine then finds
        // both files in place.
        const ModelStore store = modelStoreFor(arguments);
        fetchWithProgress(store, ModelFile::voiceActivity());
        fetchWithProgress(store, ModelFile::of(*choice.model));
        return std::make_unique<LocalWhisperEngine>(*choice.model, languages, nullptr,
                                                    RuntimeWhisperRecognizerPackage::onStore(store));
    }
    auto package = std::make_shared<RuntimeWhisperRecognizerPackage>(
        RuntimeWhisperRecognizerPackage::fixedFile(choice.file), voiceActivityModelFor(choice.file));
    return std::make_unique<LocalWhisperEngine>(modelOfFile(choice.file), languages, nullptr, std::move(package));
}

} // namespace kestrune::cli
