#include "platform/insertion/XTestPasteSender.h"

#include "platform/x11/XcbConnection.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace kestrune::platform {

namespace {

// Key symbols (X11/keysymdef.h).
constexpr xcb_keysym_t controlLeft = 0xffe3;
constexpr xcb_keysym_t shiftLeft = 0xffe1;
constexpr xcb_keysym_t letterV = 0x0076;

std::optional<xcb_keycode_t> keycodeOf(xcb_key_symbols_t* symbols, xcb_keysym_t symbol)
{
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, symbol);
    if (!codes)
        return std::nullopt;
    const xcb_keycode_t first = codes[0];
    std::free(codes);
    if (first == XCB_NO_SYMBOL)
        return std::nullopt;
    return first;
}

} // namespace

XTestPasteSender::XTestPasteSender() = default;
XTestPasteSender::~XTestPasteSender() = default;

bool XTestPasteSender::isAvailable() const
{
    return XcbConnection::reconnect(m_connection) && m_connection->hasExtension("XTEST");
}

bool XTestPasteSender::sendPaste(PasteChord chord)
{
    if (!isAvailable())
        return false;
    xcb_connection_t* connection = m_connection->get();
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    if (!symbols)
        return false;
    std::vector<xcb_keysym_t> keys{controlLeft};
    if (chord == PasteChord::controlShiftV)
        keys.push_back(shiftLeft);
    keys.push_back(letterV);
    std::vector<xcb_keycode_t> codes;
    for (const xcb_keysym_t key : keys) {
        if (const auto code = keycodeOf(symbols, key))
            codes.push_back(*code);
    }
    xcb_key_symbols_free(symbols);
    if (codes.size() != keys.size())
        return false;

    std::vector<xcb_void_cookie_t> cookies;
    const auto send = [&](std::uint8_t type, xcb_keycode_t code) {
        cookies.push_back(xcb_test_fake_input_checked(connection, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
    };
    for (const xcb_keycode_t code : codes)
        send(XCB_KEY_PRESS, code);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        send(XCB_KEY_RELEASE, *it);
    bool sent = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            std::free(error);
            sent = false;
        }
    }
    return sent && m_connection->isConnected();
}

} // namespace kestrune::platform
