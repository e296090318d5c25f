#include "cli/WhisperTranscription.h"

#include "core/catalog/OnDeviceModel.h"
#include "core/speech/LocalWhisperEngine.h"
#include "platform/speech/RuntimeWhisperRecognizer.h"
#include "runtime/ggml/WhisperFile.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune::cli {

namespace {

using platform::RuntimeWhisperRecognizerPackage;

const std::pair<const char*, OnDeviceModel> variants[] = {
    {"baseEN", OnDeviceModel::baseEN},
    {"smallEN", OnDeviceModel::smallEN},
    {"distilLargeV3Turbo", OnDeviceModel::distilLargeV3Turbo},
    {"largeV3Turbo", OnDeviceModel::largeV3Turbo},
};

OnDeviceModel variantNamed(const QString& name)
{
    for (const auto& [variant, model] : variants) {
        if (name == QLatin1String(variant))
            return model;
    }
    throw CommandError::usage(
        QStringLiteral("the whisper engine runs baseEN, smallEN, distilLargeV3Turbo or largeV3Turbo, not '%1'").arg(name));
}

// A model file stands for a catalog model of its kind, so the engine decodes an English-only file
// as English and lets a multilingual one detect its language.
OnDeviceModel modelOfFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        throw CommandError::failure(QStringLiteral("The speech model file does not exist: %1").arg(path));
    try {
        const auto file = runtime::WhisperFile::open(path.toStdString());
        return file.hparams().nVocab == 51864 ? OnDeviceModel::baseEN : OnDeviceModel::largeV3Turbo;
    } catch (const std::exception& error) {
        throw CommandError::failure(QString::fromUtf8(error.what()));
    }
}

// The voice-activity model beside the model file, else the one in the model folder.
QString voiceActivityModelFor(const QString& modelFile)
{
    const QString stored = RuntimeWhisperRecognizerPackage::storedVoiceActivityModel();
    const QString beside = QFileInfo(modelFile).dir().filePath(QFileInfo(stored).fileName());
    return QFileInfo(beside).isFile() ? beside : stored;
}

} // namespace

std::unique_ptr<TranscriptionEngine> makeWhisperEngine(const Arguments& arguments)
{
    const QString file = arguments.value(QStringLiteral("model-file"));
    const QString variant = arguments.value(QStringLiteral("model"));
    if (!file.isEmpty() && !variant.isEmpty())
        throw CommandError::usage(QStringLiteral("give --model or --model-file, not both"));
    if (file.isEmpty() && variant.isEmpty())
        throw CommandError::usage(QStringLiteral("the whisper engine needs --model VARIANT or --model-file PATH"));
    const OnDeviceModel model = file.isEmpty() ? variantNamed(variant) : modelOfFile(file);
    auto package = file.isEmpty()
        ? std::make_shared<RuntimeWhisperRecognizerPackage>(RuntimeWhisperRecognizerPackage::storedModels(),
                                                            RuntimeWhisperRecognizerPackage::storedVoiceActivityModel())
        : std::make_shared<RuntimeWhisperRecognizerPackage>(RuntimeWhisperRecognizerPackage::fixedFile(file),
                                                            voiceActivityModelFor(file));
    return std::make_unique<LocalWhisperEngine>(model, arguments.values(QStringLiteral("language")), nullptr,
                                                std::move(package));
}

} // namespace kestrune::cli
