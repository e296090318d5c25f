#pragma once

#include "platform/hotkey/KeyEvent.h"

#include <linux/input.h>

#include <QByteArray>

#include <bitset>
#include <vector>

namespace kestrune::platform {

// Turns the bytes read from a kernel input device (struct input_event records) into key events.
// Our own rather than libevdev's: it must work on recorded streams as well as on device nodes,
// and it needs only key events. A record may arrive split across reads.
class EvdevStream {
public:
    // The key events in `bytes`, in order. Key value 1 is a press, 0 a release, 2 a repeat. After
    // SYN_DROPPED (the kernel's buffer overflowed) everything up to the next SYN_REPORT is
    // discarded, as the kernel's protocol asks; the transitions lost there are not made up.
    std::vector<KeyEvent> feed(const QByteArray& bytes);

private:
    QByteArray m_partial;
    bool m_dropping = false;
};

// One record of the kernel's input protocol, without a time stamp.
input_event inputEvent(std::uint16_t type, std::uint16_t code, std::int32_t value);

// The key capability bits of a device (EVIOCGBIT(EV_KEY)), indexed by key code.
using KeyCapabilities = std::bitset<768>;

// Whether a device with these capabilities types keys (udev's ID_INPUT_KEY): some key below the
// buttons of mice, joysticks and tablets. Keyboards, keypads and macro pads qualify.
bool hasKeyboardKeys(const KeyCapabilities& keys);

} // namespace kestrune::platform
