#include "cli/DownloadProgress.h"

#include "cli/Console.h"

#include <cmath>
#include <unistd.h>

namespace kestrune::cli {

ProgressDisplay::ProgressDisplay(ModelFile file)
    : m_file(std::move(file))
    , m_terminal(::isatty(STDERR_FILENO) == 1)
{
}

void ProgressDisplay::show(double fraction)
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

ProgressDisplay::~ProgressDisplay()
{
    if (m_terminal && m_shown >= 0)
        writeError(QStringLiteral("\n"));
}

} // namespace kestrune::cli
