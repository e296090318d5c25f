#pragma once

#include "core/Error.h"
#include "core/async/Clock.h"
#include "core/dictation/DictationPlatform.h"
#include "platform/hotkey/KeyEventSource.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace kestrune::platform {

class HotkeyMonitorError final : public Error {
public:
    // No source could watch the keyboard.
    static HotkeyMonitorError tapCreationFailed();

private:
    using Error::Error;
};

// Watches the one shortcut key and reports its presses and releases as edges, stamped with the
// clock's monotonic time. Every key is followed by its own press and release (modifier or not);
// key repeat, a second press while the key is down and a release without a press are dropped, so
// the edges alternate down, up. Listens only: no key is grabbed or changed.
//
// Keyboard sources are tried in the order given and the first that starts is used (two would
// report every press twice); the other sources (the D-Bus methods) run beside it. Used on the main
// thread.
class HotkeyMonitor final : public HotkeyMonitoring {
public:
    HotkeyMonitor(HotkeyBinding binding, std::vector<std::unique_ptr<KeyEventSource>> keyboards,
                  std::vector<std::unique_ptr<KeyEventSource>> others, Clock& clock = systemClock());
    ~HotkeyMonitor() override;

    HotkeyBinding binding() const override { return m_binding; }
    void setBinding(const HotkeyBinding& binding) override;
    void setOnEdge(EdgeCallback callback) override { m_onEdge = std::move(callback); }
    // Throws HotkeyMonitorError when no keyboard source starts; the other sources then still run
    // (a compositor's key binding can still drive dictation), and stop() ends them.
    void start() override;
    void stop() override;

    bool isRunning() const { return !m_running.empty(); }
    bool isDown() const { return m_isDown; }
    std::vector<KeySource> runningSources() const;
    // Why sources did not start at the last start(), one "source: reason" line each.
    const QStringList& startFailures() const { return m_startFailures; }

private:
    void handle(const KeyEvent& event);
    void emitEdge(const HotkeyEdge& edge);
    bool startSource(KeyEventSource& source);

    HotkeyBinding m_binding;
    std::vector<std::unique_ptr<KeyEventSource>> m_keyboards;
    std::vector<std::unique_ptr<KeyEventSource>> m_others;
    Clock& m_clock;
    EdgeCallback m_onEdge;
    std::vector<KeyEventSource*> m_running;
    QStringList m_startFailures;
    bool m_isDown = false;
};

} // namespace kestrune::platform
