#include "core/models/ModelStore.h"

#include "core/async/Executor.h"
#include "core/async/SerialExecutor.h"
#include "core/async/Signal.h"
#include "core/history/PrivateFiles.h"
#include "core/models/ModelDownload.h"
#include "core/models/ModelStoreError.h"
#include "core/net/ServiceSupport.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrune {

struct ModelStore::State {
    Configuration configuration;
    // Checksums run here, off the main thread.
    std::shared_ptr<SerialExecutor> worker = std::make_shared<SerialExecutor>("model-store");
    // The downloads in flight by folder; touched on the main thread only.
    QHash<QString, std::shared_ptr<SharedDownload>> downloads;
};

namespace {

QString pathIn(const ModelStore::Configuration& configuration, const ModelFile& file)
{
    return configuration.directory + u'/' + file.folder + u'/' + file.fileName;
}

QUrl addressIn(const ModelStore::Configuration& configuration, const ModelFile& file)
{
    return QUrl(configuration.baseURL + u'/' + file.repository + QStringLiteral("/resolve/main/") + file.fileName);
}

// Starts after the transfer it replaces (one abandoned by all its callers) has let go of the files.
Task<QString> transfer(Task<QString> previous, DownloadPlan plan, std::function<void(double)> progress,
                       std::shared_ptr<SerialExecutor> worker)
{
    if (previous.isValid())
        co_await previous.completion();
    Task<QString> downloading = downloadModelFile(std::move(plan), std::move(progress), std::move(worker));
    co_return co_await downloading;
}

} // namespace

QString ModelStore::defaultDirectory()
{
    return applicationDataDirectory() + QStringLiteral("/models");
}

QString ModelStore::defaultBaseURL()
{
    return QStringLiteral(KESTRUNE_MODEL_BASE_URL);
}

ModelStore::ModelStore() : ModelStore(Configuration{}) { }

ModelStore::ModelStore(Configuration configuration)
    : m_state(std::make_shared<State>())
{
    configuration.baseURL = net::removingOneTrailingSlash(configuration.baseURL);
    m_state->configuration = std::move(configuration);
}

const ModelStore::Configuration& ModelStore::configuration() const
{
    return m_state->configuration;
}

QString ModelStore::path(const ModelFile& file) const
{
    return pathIn(m_state->configuration, file);
}

QUrl ModelStore::address(const ModelFile& file) const
{
    return addressIn(m_state->configuration, file);
}

bool ModelStore::isPresent(const ModelFile& file) const
{
    return QFileInfo(path(file)).isFile();
}

std::optional<ModelStore::Partial> ModelStore::partial(const ModelFile& file) const
{
    const QFileInfo part(partialPath(path(file)));
    if (!part.isFile())
        return std::nullopt;
    Partial result{part.size(), std::nullopt};
    QFile record(partialRecordPath(path(file)));
    if (record.open(QIODevice::ReadOnly)) {
        const QJsonValue size = QJsonDocument::fromJson(record.read(64 * 1024)).object().value(QStringLiteral("size"));
        if (size.isDouble())
            result.total = qint64(size.toDouble());
    }
    return result;
}

Task<QString> ModelStore::ensure(ModelFile file, Progress onProgress) const
{
    // The handle may be gone once this runs on the main thread; the state is not.
    const std::shared_ptr<State> state = m_state;
    co_await resumeOnMainThread();
    const Configuration& configuration = state->configuration;
    const QString finalPath = pathIn(configuration, file);
    if (QFileInfo(finalPath).isFile())
        co_return finalPath;

    const QUrl url = addressIn(configuration, file);
    if (!net::isSafeToOpen(url))
        throw ModelStoreError::unsafeAddress(configuration.baseURL);
    if (configuration.accessToken && !net::isUsableSecret(*configuration.accessToken))
        throw ModelStoreError::unusableToken();

    std::shared_ptr<SharedDownload> download = state->downloads.value(file.folder);
    if (!download || download->isAbandoned()) {
        const Task<QString> previous = download ? download->transfer() : Task<QString>();
        download = std::make_shared<SharedDownload>();
        state->downloads.insert(file.folder, download);
        DownloadPlan plan{file, configuration.directory + u'/' + file.folder, finalPath, url, configuration.accessToken,
                          configuration.idleTimeout};
        auto report = [weak = std::weak_ptr<SharedDownload>(download)](double fraction) {
            if (const auto shared = weak.lock())
                shared->report(fraction);
        };
        download->start(transfer(previous, std::move(plan), std::move(report), state->worker));
        QObject::connect(download.get(), &SharedDownload::finished, download.get(),
                         [state, folder = file.folder, raw = download.get()] {
                             if (state->downloads.value(folder).get() == raw)
                                 state->downloads.remove(folder);
                         });
    }

    const int listener = download->addListener(std::move(onProgress));
    bool cancelled = false;
    if (!download->transfer().isDone()) {
        try {
            co_await nextSignal(download.get(), &SharedDownload::finished);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    }
    download->removeListener(listener);
    if (cancelled) {
        // The last caller to leave waits until the transfer has let go of its files, so that a new
        // attempt, here or in another program, can start at once.
        if (download->isAbandoned())
            co_await download->transfer().completion();
        throw CancellationError();
    }
    co_return download->transfer().result();
}

} // namespace kestrune
