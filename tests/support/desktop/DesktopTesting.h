#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Helpers for tests that run against the desktop services of scripts/with-test-services: the X
// server, the sound server and the session bus.
namespace kestrune::test {

// The test application runs on an X server (not off screen).
bool displayAvailable();
bool soundServerAvailable();

// Runs the event loop until `done()` or `limit` passes; returns done().
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(10));
// Runs the event loop for `duration`.
void pump(std::chrono::milliseconds duration);

struct ProgramResult {
    int exitCode = -1;
    QByteArray output; // stdout
    QByteArray errors; // stderr
};

// Runs a program to its end (at most 20 s) while the event loop goes on, so that the program may
// talk to this process (its D-Bus objects, its clipboard).
ProgramResult runProgram(const QString& program, const QStringList& arguments);
// As runProgram(); fails the test unless the program succeeds.
QByteArray runChecked(const QString& program, const QStringList& arguments);
void xdotool(const QStringList& arguments);
// The clipboard as another X client sees it: its target names, and the bytes of one target.
QStringList clipboardTargets();
QByteArray clipboardData(const QString& target);

// A clipboard owner of its own (kestrune-test-editor --clipboard), until another takes over.
class ClipboardOwner {
public:
    // `content`: "rich" for text/plain, text/html and image/png, or a plain text.
    explicit ClipboardOwner(const QString& content);
    ~ClipboardOwner();

private:
    QProcess m_process;
};
// Makes `name` the sound server's default source.
void setDefaultSource(const QString& name);

// The first `seconds` of the reference speech recording, mono at `rate`; empty when the shared
// test data is absent.
std::vector<float> referenceSpeech(double seconds, int rate = 16000);

// Feeds mono samples at `rate` (44100 or 48000) to the test microphone of that rate, as the
// stereo float32 its FIFO takes, on a thread of its own; the destructor waits for the end.
class MicrophoneFeed {
public:
    MicrophoneFeed(int rate, std::vector<float> samples);
    ~MicrophoneFeed();
    MicrophoneFeed(const MicrophoneFeed&) = delete;
    MicrophoneFeed& operator=(const MicrophoneFeed&) = delete;

    bool finished() const { return m_finished; }
    // Empty unless the FIFO could not be written.
    QString error() const;

private:
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
    QString m_error;
};

// The one-line editor of the tests (a separate X client) in front, with the keyboard focus.
class TestEditor {
public:
    explicit TestEditor(const QString& windowClass = QStringLiteral("kestrune-test-editor"));
    ~TestEditor();

    // The editor has the keyboard focus and is the active window.
    bool isReady() const { return m_ready; }
    // Its text as last reported.
    QString text() const { return m_text; }
    bool waitForText(const QString& expected, std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    void readLines();

    QProcess m_process;
    QByteArray m_pending;
    QString m_text;
    bool m_ready = false;
};

} // namespace kestrune::test
