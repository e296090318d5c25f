#pragma once

#include "core/async/SerialExecutor.h"
#include "core/models/ModelStore.h"
#include "core/speech/WhisperRecognizerPackage.h"

#include <QString>

#include <functional>
#include <memory>

namespace kestrune::platform {

// The on-device Whisper engine's recognizer on our own speech runtime. "Downloading" finds (or
// fetches) the model file and hands on its path as the variant's location; making a recognizer
// maps the file and, with pre-warming on, runs one short inference so that the first dictation
// does not pay for warming up. Loads and transcriptions run on a worker of their own, so the
// engine's worker stays free meanwhile. Recordings over 30 s are cut at pauses found by the Silero
// voice-activity model, opened from `voiceActivityModel` when first needed.
//
//     ModelStore store;                                             // the program's one store
//     auto package = RuntimeWhisperRecognizerPackage::onStore(store);
//     LocalWhisperEngine engine(OnDeviceModel::baseEN, {"en"}, onState, package);
class RuntimeWhisperRecognizerPackage final : public WhisperRecognizerPackage {
public:
    // Finds the model file of a variant and returns its path, fetching it first when needed
    // (reporting the download through the handler); throws when it cannot.
    using ModelLocator = std::function<Task<QString>(QString variant, ProgressHandler progress)>;

    RuntimeWhisperRecognizerPackage(ModelLocator locate, QString voiceActivityModel);

    // A model file at a known path, whatever the variant; it must exist.
    static ModelLocator fixedFile(QString path);
    // The model files of the store, fetched when missing: first the voice-activity model (under
    // 1 MB, without progress), so that a long recording never waits for the network, then the
    // variant's weights, reporting their download.
    static ModelLocator storedModels(ModelStore store);
    // A package on the store's files, with the voice-activity model from there too.
    static std::shared_ptr<WhisperRecognizerPackage> onStore(ModelStore store);

    Task<QString> download(QString variant, ProgressHandler progress) override;
    Task<std::shared_ptr<WhisperRecognizer>> makeRecognizer(Configuration configuration) override;

    // Why the runtime cannot decode with these options, or empty when it can: it transcribes
    // without timestamps, prefix tokens, blank suppression or a custom suppression list.
    static QString unsupportedOption(const WhisperDecodingOptions& options);

private:
    ModelLocator m_locate;
    QString m_voiceActivityModel;
    std::shared_ptr<SerialExecutor> m_compute = std::make_shared<SerialExecutor>("whisper-run");
};

} // namespace kestrune::platform
