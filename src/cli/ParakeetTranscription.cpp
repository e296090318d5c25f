#include "cli/ParakeetTranscription.h"

#include "cli/DownloadProgress.h"

#include "core/catalog/OnDeviceModel.h"
#include "core/models/ModelStore.h"
#include "core/speech/ParakeetEngine.h"
#include "platform/speech/RuntimeParakeetRecognizer.h"

namespace kestrune::cli {

namespace {

const QString modelName = QStringLiteral("parakeetTDT06BV3");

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
    using platform::RuntimeParakeetRecognizer;
    ModelStore::Configuration store;
    store.baseURL = arguments.value(QStringLiteral("base-url"), ModelStore::defaultBaseURL());
    auto recognizer = std::make_shared<RuntimeParakeetRecognizer>(
        file.isEmpty() ? RuntimeParakeetRecognizer::fromStore(ModelStore(store))
                       : RuntimeParakeetRecognizer::fixedFile(file));
    // A download shows its progress; the engine hands the fraction on doubled back.
    auto display = std::make_shared<ProgressDisplay>(ModelFile::of(OnDeviceModel::parakeetTDT06BV3));
    const auto onState = [display](const SpeechModelLoadState& state) {
        if (state.kind() == SpeechModelLoadState::Kind::downloading && state.progress().value_or(0) > 0)
            display->show(*state.progress());
    };
    return std::make_unique<ParakeetEngine>(languages.isEmpty() ? std::nullopt : std::optional(languages.first()),
                                            onState, std::move(recognizer));
}

} // namespace kestrune::cli
