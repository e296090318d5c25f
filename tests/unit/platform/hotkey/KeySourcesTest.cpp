#include "platform/hotkey/EvdevStream.h"
#include "platform/hotkey/HotkeySources.h"

#include <linux/input.h>

#include <gtest/gtest.h>

#include <cstring>

namespace kestrune::platform {
namespace {

QByteArray record(std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    const input_event event = inputEvent(type, code, value);
    return QByteArray(reinterpret_cast<const char*>(&event), sizeof event);
}

QByteArray key(std::uint16_t code, std::int32_t value)
{
    return record(EV_KEY, code, value) + record(EV_SYN, SYN_REPORT, 0);
}

KeyEvent evdev(std::uint16_t code, bool pressed, bool repeat = false)
{
    return {KeySource::evdev, code, pressed, repeat};
}

// A recorded hold of Right Ctrl with Shift held around it: a keyboard reports scan codes (EV_MSC)
// beside each key and repeats the held keys.
TEST(EvdevStream, ReadsPressesRepeatsAndReleasesOfARecordedStream)
{
    const QByteArray stream = record(EV_MSC, MSC_SCAN, 0x700e1) + key(KEY_LEFTSHIFT, 1)
        + record(EV_MSC, MSC_SCAN, 0x700e4) + key(KEY_RIGHTCTRL, 1) + key(KEY_RIGHTCTRL, 2)
        + key(KEY_RIGHTCTRL, 2) + record(EV_MSC, MSC_SCAN, 0x700e4) + key(KEY_RIGHTCTRL, 0)
        + key(KEY_LEFTSHIFT, 0) + record(EV_REL, REL_X, 3);
    EvdevStream parser;
    EXPECT_EQ(parser.feed(stream),
              (std::vector{evdev(KEY_LEFTSHIFT, true), evdev(KEY_RIGHTCTRL, true), evdev(KEY_RIGHTCTRL, true, true),
                           evdev(KEY_RIGHTCTRL, true, true), evdev(KEY_RIGHTCTRL, false), evdev(KEY_LEFTSHIFT, false)}));
}

TEST(EvdevStream, ARecordSplitAcrossReadsIsReadOnceWhole)
{
    const QByteArray stream = key(KEY_F13, 1) + key(KEY_F13, 0);
    EvdevStream parser;
    std::vector<KeyEvent> events;
    for (qsizetype i = 0; i < stream.size(); i += 7) {
        const std::vector<KeyEvent> part = parser.feed(stream.mid(i, 7));
        events.insert(events.end(), part.begin(), part.end());
    }
    EXPECT_EQ(events, (std::vector{evdev(KEY_F13, true), evdev(KEY_F13, false)}));
}

TEST(EvdevStream, AfterABufferOverrunEventsUpToTheNextReportAreDropped)
{
    // The kernel's buffer overflowed while Right Ctrl was held; its release was in the lost part.
    const QByteArray stream = key(KEY_RIGHTCTRL, 1) + record(EV_SYN, SYN_DROPPED, 0)
        + record(EV_KEY, KEY_RIGHTCTRL, 0) + record(EV_KEY, KEY_A, 1) + record(EV_SYN, SYN_REPORT, 0)
        + key(KEY_B, 1);
    EvdevStream parser;
    EXPECT_EQ(parser.feed(stream), (std::vector{evdev(KEY_RIGHTCTRL, true), evdev(KEY_B, true)}));
}

TEST(EvdevStream, KeyboardsAreDevicesWithKeysBelowTheButtons)
{
    const auto with = [](std::initializer_list<int> codes) {
        KeyCapabilities keys;
        for (const int code : codes)
            keys.set(std::size_t(code));
        return keys;
    };
    EXPECT_TRUE(hasKeyboardKeys(with({KEY_ESC, KEY_A, KEY_RIGHTCTRL})));
    EXPECT_TRUE(hasKeyboardKeys(with({KEY_F13}))); // a macro pad
    EXPECT_FALSE(hasKeyboardKeys(with({BTN_LEFT, BTN_RIGHT}))); // a mouse
    EXPECT_FALSE(hasKeyboardKeys(with({BTN_TOUCH, BTN_TOOL_PEN}))); // a tablet
    EXPECT_FALSE(hasKeyboardKeys(with({})));
}

TEST(HotkeySources, TheSessionDecidesWhichKeyboardSourceComesFirst)
{
    EXPECT_EQ(sessionTypeFrom("x11", true, true), SessionType::x11);
    EXPECT_EQ(sessionTypeFrom("wayland", false, true), SessionType::wayland);
    EXPECT_EQ(sessionTypeFrom("", true, true), SessionType::wayland);
    EXPECT_EQ(sessionTypeFrom("tty", false, true), SessionType::x11);
    EXPECT_EQ(sessionTypeFrom("", false, false), SessionType::unknown);

    EXPECT_EQ(keyboardSourceOrder(SessionType::x11), (std::vector{KeySource::xinput, KeySource::evdev}));
    EXPECT_EQ(keyboardSourceOrder(SessionType::wayland), (std::vector{KeySource::evdev, KeySource::xinput}));
    EXPECT_EQ(keyboardSourceOrder(SessionType::unknown), (std::vector{KeySource::evdev, KeySource::xinput}));
}

} // namespace
} // namespace kestrune::platform
