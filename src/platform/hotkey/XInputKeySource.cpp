#include "platform/hotkey/XInputKeySource.h"

#include "platform/x11/XcbConnection.h"

#include <xcb/xinput.h>

#include <QTimer>

#include <cstdlib>
#include <stdexcept>

namespace kestrune::platform {

namespace {

// X keycodes are the kernel's key codes plus 8.
constexpr std::uint32_t x11KeycodeOffset = 8;

} // namespace

XInputKeySource::XInputKeySource(QObject* parent) : QObject(parent) { }

XInputKeySource::~XInputKeySource()
{
    stop();
}

void XInputKeySource::start(Listener listener)
{
    stop();
    auto connection = std::make_unique<XcbConnection>();
    if (!connection->isConnected())
        throw std::runtime_error("no X display to connect to");
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection->get(), &xcb_input_id);
    if (!extension || !extension->present)
        throw std::runtime_error("the X server has no XInput extension");
    // 2.2 so that raw events reach us also while another client grabs the keyboard.
    xcb_input_xi_query_version_reply_t* version = xcb_input_xi_query_version_reply(
        connection->get(), xcb_input_xi_query_version(connection->get(), 2, 2), nullptr);
    const bool usable = version && version->major_version >= 2;
    std::free(version);
    if (!usable)
        throw std::runtime_error("the X server's XInput is older than version 2");

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    xcb_generic_error_t* error = xcb_request_check(
        connection->get(), xcb_input_xi_select_events_checked(connection->get(), connection->root(), 1, &selection.head));
    if (error) {
        std::free(error);
        throw std::runtime_error("the X server refused to report raw key events");
    }
    m_opcode = extension->major_opcode;
    m_connection = std::move(connection);
    m_listener = std::move(listener);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection->get()), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &XInputKeySource::readEvents);
    // Events that came in with the replies above already wait in the connection's queue.
    QTimer::singleShot(0, this, &XInputKeySource::readEvents);
}

void XInputKeySource::stop()
{
    m_notifier.reset();
    m_connection.reset();
    m_listener = nullptr;
}

void XInputKeySource::readEvents()
{
    while (m_connection) {
        xcb_generic_event_t* event = xcb_poll_for_event(m_connection->get());
        if (!event) {
            if (!m_connection->isConnected())
                stop(); // the X server went away
            return;
        }
        std::optional<KeyEvent> key;
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (generic->extension == m_opcode
                && (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
                const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
                if (raw->detail >= x11KeycodeOffset)
                    key = KeyEvent{KeySource::xinput, std::uint16_t(raw->detail - x11KeycodeOffset),
                                   generic->event_type == XCB_INPUT_RAW_KEY_PRESS,
                                   (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0};
            }
        }
        std::free(event);
        if (key && m_listener)
            m_listener(*key);
    }
}

} // namespace kestrune::platform
