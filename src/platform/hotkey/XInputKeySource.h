#pragma once

#include "platform/hotkey/KeyEventSource.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace kestrune::platform {

class XcbConnection;

// Key events of the X server as XInput2 raw events on the root window: every key of every
// keyboard, whichever window has the focus, without grabbing anything. Works on X11 and, for keys
// typed into X clients, under XWayland.
class XInputKeySource final : public QObject, public KeyEventSource {
    Q_OBJECT

public:
    explicit XInputKeySource(QObject* parent = nullptr);
    ~XInputKeySource() override;

    KeySource kind() const override { return KeySource::xinput; }
    // Throws when there is no X display or it lacks XInput 2.
    void start(Listener listener) override;
    void stop() override;

private:
    void readEvents();

    std::unique_ptr<XcbConnection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::uint8_t m_opcode = 0;
    Listener m_listener;
};

} // namespace kestrune::platform
