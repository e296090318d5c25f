#pragma once

#include "core/async/Task.h"
#include "core/models/ModelFile.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

// The model files on this computer: `<directory>/<folder>/<fileName>`, downloaded on demand from
// `<base>/<repository>/resolve/main/<fileName>`. A download shows its progress, survives an
// interruption (what arrived is kept and the rest fetched with a range request, also after a
// restart), follows redirects to the file host, checks the size and, where the server publishes
// one, the SHA-256 of the file before it moves it into place in one rename. A file placed there by
// hand counts as present. A cheap handle: copies share the downloads in flight.
//
//     ModelStore store;   // one per program, handed to the engines
//     Task<QString> path = store.ensure(ModelFile::of(OnDeviceModel::baseEN),
//                                       [](double fraction) { ... });   // main thread
//     path.cancel();      // stops the download; the next ensure() resumes it
class ModelStore {
public:
    struct Configuration {
        QString directory = defaultDirectory();
        // https, or http to this machine (for tests); nothing else is downloaded from.
        QString baseURL = defaultBaseURL();
        // Sent to the base address only, never after a redirect to another host.
        std::optional<QString> accessToken;
        // A download that receives nothing for this long counts as interrupted.
        std::chrono::milliseconds idleTimeout{60000};
    };
    // Progress of a download as a fraction from 0 to 1, on the main thread.
    using Progress = std::function<void(double fraction)>;

    // `$XDG_DATA_HOME/Kestrune/models`.
    static QString defaultDirectory();
    // The Hugging Face address the files come from (a build setting).
    static QString defaultBaseURL();

    // The default directory and address.
    ModelStore();
    explicit ModelStore(Configuration configuration);

    const Configuration& configuration() const;
    // Where the file is, or will be once downloaded.
    QString path(const ModelFile& file) const;
    QUrl address(const ModelFile& file) const;
    bool isPresent(const ModelFile& file) const;

    // An unfinished download kept for resuming: the bytes that arrived and, when the server said,
    // the size of the whole file.
    struct Partial {
        qint64 bytes = 0;
        std::optional<qint64> total;
        friend bool operator==(const Partial&, const Partial&) = default;
    };
    std::optional<Partial> partial(const ModelFile& file) const;

    // The file's path once it is present: at once when it is, otherwise after downloading it.
    // Fails with ModelStoreError; cancelling the task stops the download (CancellationError) and
    // keeps what arrived. Calls for a file that is already being fetched join that download; it
    // stops only when every caller has cancelled. Callable from any thread; the result comes back
    // to the caller's executor.
    Task<QString> ensure(ModelFile file, Progress onProgress = {}) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kestrune
