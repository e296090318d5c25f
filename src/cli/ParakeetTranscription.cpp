#include "cli/ParakeetTranscription.h"

#include "cli/ModelFetching.h"
#include "cli/OnDeviceModelChoice.h"

#include "core/catalog/OnDeviceModel.h"
#include "core/speech/ParakeetEngine.h"
#include "platform/speech/RuntimeParakeetRecognizer.h"

namespace kestrune::cli {

std::unique_ptr<TranscriptionEngine> makeParakeetEngine(const Arguments& arguments)
{
    using platform::RuntimeParakeetRecognizer;
    const OnDeviceModelChoice choice =
        chooseOnDeviceModel(arguments, QStringLiteral("parakeet"), {OnDeviceModel::parakeetTDT06BV3});
    const QStringList languages = arguments.values(QStringLiteral("language"));
    const std::optional<QString> language = languages.isEmpty() ? std::nullopt : std::optional(languages.first());
    if (choice.model) {
        // Fetched here, as 'models fetch' does, so that the download shows; the engine then finds
        // the file in place.
        const ModelStore store = modelStoreFor(arguments);
        fetchWithProgress(store, ModelFile::of(*choice.model));
        return std::make_unique<ParakeetEngine>(language, nullptr, RuntimeParakeetRecognizer::onStore(store));
    }
    return std::make_unique<ParakeetEngine>(
        language, nullptr, std::make_shared<RuntimeParakeetRecognizer>(RuntimeParakeetRecognizer::fixedFile(choice.file)));
}

} // namespace kestrune::cli
