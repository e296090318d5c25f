#include "platform/speech/RuntimeParakeetRecognizer.h"

#include "runtime/memory/ScratchPages.h"
#include "runtime/parakeet/ParakeetModel.h"

#include <QFileInfo>

#include <stdexcept>

namespace kestrune::platform {

namespace {

using runtime::parakeet::ParakeetModel;

struct LoadedModel final : ParakeetRecognizer::Models {
    std::shared_ptr<const ParakeetModel> model;
};

class RuntimeManager final : public ParakeetRecognizer::Manager {
public:
    RuntimeManager(std::shared_ptr<const ParakeetModel> model, std::shared_ptr<SerialExecutor> compute)
        : m_model(std::move(model)), m_compute(std::move(compute))
    {
    }

    Task<QString> transcribe(std::vector<float> samples, std::optional<QString>) override
    {
        if (!m_model)
            throw std::logic_error("the speech model was released");
        // The operation holds the model, so cleaning up during a transcription cannot free it.
        return m_compute->run([model = m_model, samples = std::move(samples)] {
            QString text = QString::fromStdString(model->transcribe(samples).text);
            // The program waits for the next dictation without the pass's scratch.
            kestrune::runtime::releaseScratch();
            return text;
        });
    }

    Task<> cleanUp() override
    {
        m_model.reset();
        co_return;
    }

private:
    std::shared_ptr<const ParakeetModel> m_model;
    std::shared_ptr<SerialExecutor> m_compute;
};

} // namespace

RuntimeParakeetRecognizer::RuntimeParakeetRecognizer(ModelLocator locate)
    : m_locate(std::move(locate))
{
}

namespace {

// Coroutines of their own rather than coroutine lambdas: parameters live in the coroutine frame,
// a lambda's captures only as long as the lambda.
Task<QString> existingFile(QString path)
{
    if (!QFileInfo(path).isFile())
        throw std::runtime_error("The speech model file does not exist: " + path.toStdString());
    co_return path;
}

Task<QString> storedModel(ModelStore store, ParakeetRecognizer::ProgressHandler progress)
{
    const ModelFile file = ModelFile::of(OnDeviceModel::parakeetTDT06BV3);
    const ModelStore::Progress downloaded = [progress = std::move(progress)](double fraction) {
        if (progress)
            progress(fraction / 2, ParakeetRecognizer::Phase::downloadingFiles);
    };
    co_return co_await store.ensure(file, downloaded);
}

} // namespace

RuntimeParakeetRecognizer::ModelLocator RuntimeParakeetRecognizer::fixedFile(QString path)
{
    return [path = std::move(path)](ProgressHandler) { return existingFile(path); };
}

RuntimeParakeetRecognizer::ModelLocator RuntimeParakeetRecognizer::fromStore(ModelStore store)
{
    return [store = std::move(store)](ProgressHandler progress) { return storedModel(store, std::move(progress)); };
}

std::shared_ptr<ParakeetRecognizer> RuntimeParakeetRecognizer::onStore(const ModelStore& store)
{
    return std::make_shared<RuntimeParakeetRecognizer>(fromStore(store));
}

Task<QString> RuntimeParakeetRecognizer::downloadModels(ProgressHandler progress)
{
    return m_locate(std::move(progress));
}

Task<std::shared_ptr<ParakeetRecognizer::Models>> RuntimeParakeetRecognizer::loadModels(QString location,
                                                                                       ProgressHandler progress)
{
    if (progress)
        progress(0.0, Phase::compilingModel);
    return m_compute->run([path = location.toStdString()]() -> std::shared_ptr<Models> {
        auto loaded = std::make_shared<LoadedModel>();
        auto model = std::make_shared<ParakeetModel>(ParakeetModel::load(path, runtime::Precision::fast));
        model->warmUp();
        loaded->model = std::move(model);
        return loaded;
    });
}

Task<std::shared_ptr<ParakeetRecognizer::Manager>> RuntimeParakeetRecognizer::makeManager(
    std::shared_ptr<Models> models)
{
    const auto* loaded = dynamic_cast<const LoadedModel*>(models.get());
    if (!loaded || !loaded->model)
        throw std::invalid_argument("the speech model was not loaded by this recognizer");
    co_return std::make_shared<RuntimeManager>(loaded->model, m_compute);
}

} // namespace kestrune::platform
