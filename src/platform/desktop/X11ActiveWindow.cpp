#include "platform/desktop/X11ActiveWindow.h"

#include "platform/x11/XcbConnection.h"

namespace kestrune::platform {

X11ActiveWindow::X11ActiveWindow() = default;
X11ActiveWindow::~X11ActiveWindow() = default;

bool X11ActiveWindow::connect() const
{
    if (!m_connection || !m_connection->isConnected())
        m_connection = std::make_unique<XcbConnection>();
    return m_connection->isConnected();
}

std::optional<FocusedWindow> X11ActiveWindow::focusedWindow() const
{
    if (!connect())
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
