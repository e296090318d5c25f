#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct pa_context;
struct pa_threaded_mainloop;

namespace kestrune::platform {

// The sound server refused or dropped the connection, or did not answer in time.
class PulseError : public std::runtime_error {
public:
    // `code` is a PA_ERR_* value; `description` the server library's text for it.
    PulseError(int code, const QString& description);
    int code() const { return m_code; }
    const QString& description() const { return m_description; }

private:
    int m_code;
    QString m_description;
};

// A connection to the sound server (PulseAudio, or PipeWire's PulseAudio server) with its own event
// thread. Never starts a server. Made and used on one thread; the callbacks given to it run on the
// connection's thread.
class PulseConnection {
public:
    struct Source {
        std::string name;
        QString description;
        std::uint32_t rate = 0;
        std::uint8_t channels = 0;
        // The monitor of an output: what is played, not a microphone.
        bool isMonitor = false;
    };

    // Holds the event thread's lock: needed around every call into the server library.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_mainloop;
    };

    static constexpr std::chrono::milliseconds defaultTimeout{3000};

    // Throws PulseError when the server cannot be reached within `timeout`.
    explicit PulseConnection(const QString& clientName,
                             std::chrono::milliseconds timeout = defaultTimeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // The server's default source; absent when it names none or that source does not exist.
    std::optional<Source> defaultSource();
    std::vector<Source> sources();

    // Called on the connection's thread when the default source changes or a source comes or
    // goes. Set it once, before anything can change.
    void setOnSourcesChanged(std::function<void()> callback);

    bool isConnected() const;

    pa_context* context() const { return m_context; }
    pa_threaded_mainloop* mainloop() const { return m_mainloop; }

    // With the lock held: lets the event thread run until `done()` holds. False when the time-out
    // passed or the connection failed first.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = defaultTimeout) const;
    // The description of the connection's last error.
    QString lastError() const;
    int lastErrorCode() const;

private:
    struct Callbacks;
    void close();

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    std::function<void()> m_onSourcesChanged;
    // Only touched on the event thread once connected.
    std::string m_knownDefaultSource;
};

} // namespace kestrune::platform
