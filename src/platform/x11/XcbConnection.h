#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune::platform {

// A connection of our own to the X server of $DISPLAY (XWayland included), independent of Qt's,
// so that it also works in programs without a GUI. XCB rather than Xlib: a lost connection is an
// error state to check, never an exit of the process.
class XcbConnection {
public:
    // Connects to $DISPLAY, or to `display` when given; check isConnected().
    explicit XcbConnection(const QByteArray& display = {});
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    bool isConnected() const;
    // Makes `connection` a live connection (a new one when it is missing or the X server dropped
    // it); false when the display cannot be reached.
    static bool reconnect(std::unique_ptr<XcbConnection>& connection);
    xcb_connection_t* get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    // Whether the server offers the extension.
    bool hasExtension(const char* name) const;
    xcb_atom_t atom(const char* name) const;
    // A compositing manager runs on this screen (it owns the selection _NET_WM_CM_Sn): windows
    // can be translucent.
    bool hasCompositingManager() const;

    // A property's value as bytes (format 8) or 32-bit items (format 32); absent when not set.
    std::optional<QByteArray> byteProperty(xcb_window_t window, xcb_atom_t property) const;
    std::optional<std::vector<std::uint32_t>> wordProperty(xcb_window_t window, xcb_atom_t property) const;

    // The window the window manager reports as active (_NET_ACTIVE_WINDOW, unless it is the
    // desktop's background); without such a window manager the one with the input focus, walked
    // up to the top-level window carrying WM_CLASS. Absent for none, the root window or
    // pointer-root focus.
    std::optional<xcb_window_t> activeWindow() const;
    // The class part of WM_CLASS ("XTerm" of "xterm\0XTerm\0"); absent when it has none.
    std::optional<QString> windowClass(xcb_window_t window) const;

private:
    std::optional<xcb_window_t> clientWindowAtOrAbove(xcb_window_t window) const;
    // Some window managers leave a closed window named as the active one: it must still be shown.
    bool isViewable(xcb_window_t window) const;
    // The desktop's own background window (file icons), which takes no text.
    bool isDesktop(xcb_window_t window) const;

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    int m_screenNumber = 0;
};

} // namespace kestrune::platform
