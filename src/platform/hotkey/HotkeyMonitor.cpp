#include "platform/hotkey/HotkeyMonitor.h"

namespace kestrune::platform {

HotkeyMonitorError HotkeyMonitorError::tapCreationFailed()
{
    return HotkeyMonitorError(QStringLiteral(
        "Could not listen for the hotkey. Join the input group (sudo usermod -aG input $USER), log "
        "out and back in, then restart Kestrune."));
}

HotkeyMonitor::HotkeyMonitor(HotkeyBinding binding, std::vector<std::unique_ptr<KeyEventSource>> keyboards,
                             std::vector<std::unique_ptr<KeyEventSource>> others, Clock& clock)
    : m_binding(std::move(binding)), m_keyboards(std::move(keyboards)), m_others(std::move(others)),
      m_clock(clock)
{
}

HotkeyMonitor::~HotkeyMonitor()
{
    stop();
}

bool HotkeyMonitor::startSource(KeyEventSource& source)
{
    try {
        source.start([this](const KeyEvent& event) { handle(event); });
    } catch (const std::exception& error) {
        m_startFailures << keySourceName(source.kind()) + QStringLiteral(": ") + QString::fromUtf8(error.what());
        return false;
    }
    m_running.push_back(&source);
    return true;
}

void HotkeyMonitor::start()
{
    if (isRunning())
        return;
    m_startFailures.clear();
    bool keyboardWatched = false;
    for (const auto& source : m_keyboards) {
        if (startSource(*source)) {
            keyboardWatched = true;
            break;
        }
    }
    for (const auto& source : m_others)
        startSource(*source);
    if (!keyboardWatched)
        throw HotkeyMonitorError::tapCreationFailed();
}

void HotkeyMonitor::stop()
{
    for (KeyEventSource* source : m_running)
        source->stop();
    m_running.clear();
    m_isDown = false;
}

std::vector<KeySource> HotkeyMonitor::runningSources() const
{
    std::vector<KeySource> kinds;
    for (const KeyEventSource* source : m_running)
        kinds.push_back(source->kind());
    return kinds;
}

void HotkeyMonitor::setBinding(const HotkeyBinding& binding)
{
    if (binding == m_binding)
        return;
    // A dictation held with the old key ends now; that key's later release is not ours any more.
    if (m_isDown) {
        m_isDown = false;
        emitEdge(HotkeyEdge::up(m_clock.now().count()));
    }
    m_binding = binding;
    if (isRunning()) {
        stop();
        try {
            start();
        } catch (const HotkeyMonitorError&) {
            // As after a failed first start: the other sources run, the key is not watched.
        }
    }
}

void HotkeyMonitor::handle(const KeyEvent& event)
{
    if (event.keyCode && *event.keyCode != m_binding.keyCode)
        return;
    const double now = m_clock.now().count();
    if (event.pressed) {
        if (event.isAutoRepeat || m_isDown)
            return;
        m_isDown = true;
        emitEdge(HotkeyEdge::down(now));
    } else {
        if (!m_isDown)
            return;
        m_isDown = false;
        emitEdge(HotkeyEdge::up(now));
    }
}

void HotkeyMonitor::emitEdge(const HotkeyEdge& edge)
{
    if (m_onEdge)
        m_onEdge(edge);
}

} // namespace kestrune::platform
