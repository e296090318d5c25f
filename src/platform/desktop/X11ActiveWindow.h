#pragma once

#include "core/dictation/DictationPlatform.h"
#include "platform/insertion/FocusedWindowProbe.h"

#include <memory>

namespace kestrune::platform {

class XcbConnection;

// The application in front, as the X server tells it: the window manager's active window
// (_NET_ACTIVE_WINDOW), or the window with the input focus, and its window class as the
// application's identifier. Under pure Wayland there is no such window: nothing is in front.
class X11ActiveWindow final : public FrontmostApplicationSource, public FocusedWindowProbe {
public:
    X11ActiveWindow();
    ~X11ActiveWindow() override;

    std::optional<RunningApplication> frontmostApplication() const override;
    std::optional<FocusedWindow> focusedWindow() const override;

private:
    mutable std::unique_ptr<XcbConnection> m_connection;
};

} // namespace kestrune::platform
