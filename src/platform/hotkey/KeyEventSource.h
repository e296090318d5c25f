#pragma once

#include "platform/hotkey/KeyEvent.h"

#include <functional>
#include <stdexcept>

namespace kestrune::platform {

// A source of key events for the hotkey monitor. Events arrive on the main thread.
class KeyEventSource {
public:
    using Listener = std::function<void(const KeyEvent&)>;

    virtual ~KeyEventSource() = default;

    virtual KeySource kind() const = 0;
    // Begins delivering; throws std::runtime_error with the reason when it cannot.
    virtual void start(Listener listener) = 0;
    virtual void stop() = 0;
};

} // namespace kestrune::platform
