#include "platform/desktop/X11ActiveWindow.h"

#include "platform/x11/XcbConnection.h"

namespace kestrune::platform {

X11ActiveWindow::X11ActiveWindow() = default;
X11ActiveWindow::~X11ActiveWindow() = default;

std::optional<FocusedWindow> X11ActiveWindow::focusedWindow() const
{
    if (!XcbConnection::reconnect(m_connection))
        return std::nullopt;
    const std::optional<xcb_window_t> window = m_connection->activeWindow();
    if (!window)
        return std::nullopt;
    return FocusedWindow{m_connection->windowClass(*window)};
}

std::optional<RunningApplication> X11ActiveWindow::frontmostApplication() const
{
    const std::optional<FocusedWindow> window = focusedWindow();
    if (!window)
        return std::nullopt;
    return RunningApplication{window->windowClass};
}

} // namespace kestrune::platform
