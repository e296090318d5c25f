#include "support/desktop/DesktopTesting.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PulseConnection.h"
#include "platform/desktop/X11ActiveWindow.h"
#include "support/TestData.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <filesystem>

namespace kestrune::test {

bool displayAvailable()
{
    return QGuiApplication::platformName() == u"xcb";
}

bool soundServerAvailable()
{
    try {
        platform::PulseConnection connection(QStringLiteral("Kestrune tests"));
        return true;
    } catch (const platform::PulseError&) {
        return false;
    }
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

void pump(std::chrono::milliseconds duration)
{
    waitFor([] { return false; }, duration);
}

ProgramResult runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20))) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        process.kill();
        process.waitForFinished();
    }
    ProgramResult result;
    if (process.exitStatus() == QProcess::NormalExit && process.error() != QProcess::FailedToStart)
        result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

QByteArray runChecked(const QString& program, const QStringList& arguments)
{
    const ProgramResult result = runProgram(program, arguments);
    if (result.exitCode != 0)
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString()
                      << " failed: " << result.errors.toStdString();
    return result.output;
}

void xdotool(const QStringList& arguments)
{
    runChecked(QStringLiteral("xdotool"), arguments);
}

void setDefaultSource(const QString& name)
{
    runChecked(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), name});
}

QStringList clipboardTargets()
{
    const ProgramResult result = runProgram(
        QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                                  QStringLiteral("-t"), QStringLiteral("TARGETS")});
    QStringList targets = QString::fromUtf8(result.output).split(u'\n', Qt::SkipEmptyParts);
    targets.sort();
    return targets;
}

QByteArray clipboardData(const QString& target)
{
    return runProgram(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-o"), QStringLiteral("-t"), target})
        .output;
}

ClipboardOwner::ClipboardOwner(const QString& content)
{
    m_process.start(QStringLiteral(KESTRUNE_BINARY_DIR "/tests/kestrune-test-editor"),
                    {QStringLiteral("--clipboard"), content});
    waitFor([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; });
}

ClipboardOwner::~ClipboardOwner()
{
    m_process.kill();
    m_process.waitForFinished();
}

std::vector<float> referenceSpeech(double seconds, int rate)
{
    const std::filesystem::path file = testDataFile("jfk.wav");
    if (!std::filesystem::exists(file))
        return {};
    std::vector<float> samples = platform::readAudioFile(QString::fromStdString(file.string()), rate);
    samples.resize(std::min(samples.size(), std::size_t(seconds * rate)));
    return samples;
}

MicrophoneFeed::MicrophoneFeed(int rate, std::vector<float> samples)
{
    const QByteArray fifo = qgetenv("KESTRUNE_TEST_MICROPHONES") + '/' + QByteArray::number(rate);
    m_thread = std::thread([this, fifo, samples = std::move(samples)] {
        std::vector<float> stereo;
        stereo.reserve(samples.size() * 2);
        for (const float sample : samples)
            stereo.insert(stereo.end(), {sample, sample});
        // Non-blocking with a deadline: a source that nobody records from stops reading its FIFO.
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            m_error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(fifo), qt_error_string(errno));
        } else {
            const char* bytes = reinterpret_cast<const char*>(stereo.data());
            std::size_t left = stereo.size() * sizeof(float);
            while (left > 0) {
                pollfd writable{fd, POLLOUT, 0};
                if (::poll(&writable, 1, 5000) <= 0) {
                    m_error = QStringLiteral("the test microphone took nothing for 5 s (is it recording?)");
                    break;
                }
                const ssize_t written = ::write(fd, bytes, left);
                if (written < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (written <= 0) {
                    m_error = qt_error_string(errno);
                    break;
                }
                bytes += written;
                left -= std::size_t(written);
            }
            ::close(fd);
        }
        m_finished = true;
    });
}

MicrophoneFeed::~MicrophoneFeed()
{
    m_thread.join();
}

QString MicrophoneFeed::error() const
{
    return m_finished ? m_error : QString();
}

TestEditor::TestEditor(const QString& windowClass)
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    m_process.start(QStringLiteral(KESTRUNE_BINARY_DIR "/tests/kestrune-test-editor"), {windowClass});
    // In front once the window manager names it the active window too.
    waitFor([this, windowClass] {
        return m_ready && platform::X11ActiveWindow().frontmostApplication() == RunningApplication{windowClass};
    });
}

TestEditor::~TestEditor()
{
    m_process.kill();
    m_process.waitForFinished();
}

bool TestEditor::waitForText(const QString& expected, std::chrono::milliseconds limit)
{
    return waitFor([&] { return m_text == expected; }, limit);
}

void TestEditor::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        if (!m_ready && line == u"ready")
            m_ready = true;
        else
            m_text = line;
    }
}

} // namespace kestrune::test
