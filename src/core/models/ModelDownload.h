#pragma once

// One transfer of a model file into its folder: resumed, verified and moved into place. The model
// store shares one of these among all callers that want the same file.

#include "core/async/Task.h"
#include "core/models/ModelFile.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace kestrune {

class SerialExecutor;

// Where one file goes and where it comes from.
struct DownloadPlan {
    ModelFile file;
    QString folder;      // the file's own folder, models/<folder>
    QString finalPath;
    QUrl address;
    std::optional<QString> accessToken;
    std::chrono::milliseconds idleTimeout{60000};
};

// The file name beside the final one that holds an unfinished download, and what is known of it.
QString partialPath(const QString& finalPath);
QString partialRecordPath(const QString& finalPath);

// Downloads `plan.file` (resuming what an earlier attempt left) and returns the final path.
// `progress` gets the fraction done; the checksum runs on `worker`.
Task<QString> downloadModelFile(DownloadPlan plan, std::function<void(double)> progress,
                                std::shared_ptr<SerialExecutor> worker);

// A download in flight with everyone who waits for it: their progress callbacks, and one signal
// when it has ended. Lives on the main thread.
class SharedDownload : public QObject {
    Q_OBJECT

public:
    // Runs the transfer; finished() follows its end.
    void start(Task<QString> transfer);
    const Task<QString>& transfer() const { return m_transfer; }

    // Hands the fraction to every listener.
    void report(double fraction);
    int addListener(std::function<void(double)> listener);
    // Forgets the listener; when none is left before the end, the transfer is cancelled.
    void removeListener(int id);
    // Cancelled for want of listeners: a new caller starts afresh instead of joining.
    bool isAbandoned() const { return m_abandoned; }

signals:
    void finished();

private:
    Task<QString> m_transfer;
    std::map<int, std::function<void(double)>> m_listeners;
    int m_nextListener = 0;
    bool m_abandoned = false;
};

} // namespace kestrune
