#include "cli/ParakeetTranscription.h"

#include "core/catalog/OnDeviceModel.h"
#include "core/history/PrivateFiles.h"
#include "core/speech/ParakeetEngine.h"
#include "platform/speech/RuntimeParakeetRecognizer.h"

namespace kestrune::cli {

namespace {

const QString modelName = QStringLiteral("parakeetTDT06BV3");

// Where the model store keeps the downloaded model: a folder named by the model's raw value.
QString storedModelFile()
{
    const OnDeviceModel model = OnDeviceModel::parakeetTDT06BV3;
    return applicationDataDirectory() + QStringLiteral("/models/") + model.rawValue() + u'/' + model.modelFileName();
}

} // namespace

std::unique_ptr<TranscriptionEngine> makeParakeetEngine(const Arguments& arguments)
{
    const QString file = arguments.value(QStringLiteral("model-file"));
    const QString model = arguments.value(QStringLiteral("model"));
    if (!file.isEmpty() && !model.isEmpty())
        throw CommandError::usage(QStringLiteral("give --model or --model-file, not both"));
    if (file.isEmpty() && model.isEmpty())
        throw CommandError::usage(QStringLiteral("the parakeet engine needs --model %1 or --model-file PATH").arg(modelName));
    if (!model.isEmpty() && model != modelName)
        throw CommandError::usage(QStringLiteral("the parakeet engine runs the model %1, not '%2'").arg(modelName, model));
    const QStringList languages = arguments.values(QStringLiteral("language"));
    auto recognizer = std::make_shared<platform::RuntimeParakeetRecognizer>(
        platform::RuntimeParakeetRecognizer::fixedFile(file.isEmpty() ? storedModelFile() : file));
    return std::make_unique<ParakeetEngine>(languages.isEmpty() ? std::nullopt : std::optional(languages.first()),
                                            nullptr, std::move(recognizer));
}

} // namespace kestrune::cli
