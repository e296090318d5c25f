#include "cli/ModelFetching.h"

#include "cli/Console.h"

#include "core/async/RunUntilDone.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <unistd.h>

namespace kestrune::cli {

namespace {

// Progress on standard error: a bar redrawn in place on a terminal, a line per tenth otherwise.
class ProgressDisplay {
public:
    explicit ProgressDisplay(const ModelFile& file) : m_file(file), m_terminal(::isatty(STDERR_FILENO) == 1) { }

    void show(double fraction)
    {
        // Named once the transfer has begun; a file that is there, or cannot be had, needs no heading.
        if (m_shown < 0)
            writeError(QStringLiteral("Downloading %1 (%2)\n").arg(m_file.fileName, m_file.approximateSize));
        const int percent = int(std::floor(fraction * 100.0));
        if (m_terminal) {
            if (percent == m_shown)
                return;
            constexpr int width = 40;
            const int filled = int(fraction * width);
            writeError(QStringLiteral("\r[%1%2] %3%").arg(QString(filled, u'#'), QString(width - filled, u' ')).arg(percent, 3));
        } else {
            if (percent / 10 == m_shown / 10 && m_shown >= 0)
                return;
            writeError(QStringLiteral("%1%\n").arg(percent / 10 * 10));
        }
        m_shown = percent;
    }

    ~ProgressDisplay()
    {
        if (m_terminal && m_shown >= 0)
            writeError(QStringLiteral("\n"));
    }

private:
    const ModelFile& m_file;
    bool m_terminal;
    int m_shown = -1;
};

} // namespace

ModelStore modelStoreFor(const Arguments& arguments)
{
    ModelStore::Configuration configuration;
    configuration.baseURL = arguments.value(QStringLiteral("base-url"), ModelStore::defaultBaseURL());
    const QString tokenVariable = arguments.value(QStringLiteral("token-env"));
    if (!tokenVariable.isEmpty())
        configuration.accessToken = secretFromEnvironment(tokenVariable, QStringLiteral("access token"));
    return ModelStore(configuration);
}

QString fetchWithProgress(const ModelStore& store, const ModelFile& file)
{
    ProgressDisplay display(file);
    return runUntilDone(store.ensure(file, [&display](double fraction) { display.show(fraction); }));
}

QString voiceActivityModelFor(const QString& modelFile)
{
    const QString stored = ModelStore().path(ModelFile::voiceActivity());
    const QString beside = QFileInfo(modelFile).dir().filePath(QFileInfo(stored).fileName());
    return QFileInfo(beside).isFile() ? beside : stored;
}

} // namespace kestrune::cli
