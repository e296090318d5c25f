#include "platform/x11/XcbConnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestrune::platform {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* value)
{
    return Reply<T>(value, &std::free);
}

} // namespace

XcbConnection::XcbConnection(const QByteArray& display)
{
    m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &m_screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < m_screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (screens.rem)
        m_root = screens.data->root;
}

XcbConnection::~XcbConnection()
{
    xcb_disconnect(m_connection);
}

bool XcbConnection::isConnected() const
{
    return xcb_connection_has_error(m_connection) == 0 && m_root != XCB_NONE;
}

bool XcbConnection::reconnect(std::unique_ptr<XcbConnection>& connection)
{
    if (!connection || !connection->isConnected())
        connection = std::make_unique<XcbConnection>();
    return connection->isConnected();
}

bool XcbConnection::hasExtension(const char* name) const
{
    const auto answer = reply(xcb_query_extension_reply(
        m_connection, xcb_query_extension(m_connection, std::uint16_t(std::strlen(name)), name), nullptr));
    return answer && answer->present;
}

bool XcbConnection::hasCompositingManager() const
{
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(m_screenNumber);
    const xcb_atom_t name = atom(selection.constData());
    if (name == XCB_ATOM_NONE)
        return false;
    const auto answer = reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, name), nullptr));
    return answer && answer->owner != XCB_NONE;
}

xcb_atom_t XcbConnection::atom(const char* name) const
{
    const auto answer = reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<QByteArray> XcbConnection::byteProperty(xcb_window_t window, xcb_atom_t property) const
{
    const auto answer = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr));
    if (!answer || answer->type == XCB_ATOM_NONE || answer->format != 8)
        return std::nullopt;
    return QByteArray(static_cast<const char*>(xcb_get_property_value(answer.get())),
                      xcb_get_property_value_length(answer.get()));
}

std::optional<std::vector<std::uint32_t>> XcbConnection::wordProperty(xcb_window_t window,
                                                                      xcb_atom_t property) const
{
    const auto answer = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr));
    if (!answer || answer->type == XCB_ATOM_NONE || answer->format != 32)
        return std::nullopt;
    const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(answer.get()));
    return std::vector<std::uint32_t>(words, words + xcb_get_property_value_length(answer.get()) / 4);
}

std::optional<QString> XcbConnection::windowClass(xcb_window_t window) const
{
    const std::optional<QByteArray> value = byteProperty(window, XCB_ATOM_WM_CLASS);
    if (!value)
        return std::nullopt;
    const QList<QByteArray> parts = value->split('\0');
    if (parts.size() < 2 || parts[1].isEmpty())
        return std::nullopt;
    return QString::fromUtf8(parts[1]);
}

std::optional<xcb_window_t> XcbConnection::clientWindowAtOrAbove(xcb_window_t window) const
{
    while (window != XCB_NONE && window != m_root) {
        if (byteProperty(window, XCB_ATOM_WM_CLASS))
            return window;
        const auto tree = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree)
            return std::nullopt;
        window = tree->parent;
    }
    return std::nullopt;
}

bool XcbConnection::isViewable(xcb_window_t window) const
{
    const auto attributes = reply(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool XcbConnection::isDesktop(xcb_window_t window) const
{
    const auto types = wordProperty(window, atom("_NET_WM_WINDOW_TYPE"));
    const xcb_atom_t desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    return types && std::find(types->begin(), types->end(), desktop) != types->end();
}

std::optional<xcb_window_t> XcbConnection::activeWindow() const
{
    if (!isConnected())
        return std::nullopt;
    // A window manager that follows the desktop conventions says which window is active; before
    // any window was active it says nothing, and the focus then sits on a window of its own.
    if (wordProperty(m_root, atom("_NET_SUPPORTING_WM_CHECK"))) {
        const auto active = wordProperty(m_root, atom("_NET_ACTIVE_WINDOW"));
        if (!active || active->empty())
            return std::nullopt;
        const xcb_window_t window = active->front();
        if (window == XCB_NONE || window == m_root || !isViewable(window) || isDesktop(window))
            return std::nullopt;
        return window;
    }
    const auto focus = reply(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return std::nullopt;
    return clientWindowAtOrAbove(focus->focus);
}

} // namespace kestrune::platform
