#include "platform/hotkey/EvdevStream.h"

#include <linux/input.h>

#include <cstring>

namespace kestrune::platform {

std::vector<KeyEvent> EvdevStream::feed(const QByteArray& bytes)
{
    m_partial += bytes;
    std::vector<KeyEvent> events;
    qsizetype offset = 0;
    for (; offset + qsizetype(sizeof(input_event)) <= m_partial.size(); offset += sizeof(input_event)) {
        input_event record;
        std::memcpy(&record, m_partial.constData() + offset, sizeof record);
        if (record.type == EV_SYN) {
            if (record.code == SYN_DROPPED)
                m_dropping = true;
            else if (record.code == SYN_REPORT)
                m_dropping = false;
            continue;
        }
        if (m_dropping || record.type != EV_KEY || record.value < 0 || record.value > 2)
            continue;
        events.push_back({KeySource::evdev, std::uint16_t(record.code), record.value != 0, record.value == 2});
    }
    m_partial.remove(0, offset);
    return events;
}

input_event inputEvent(std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

bool hasKeyboardKeys(const KeyCapabilities& keys)
{
    for (std::size_t code = KEY_ESC; code < BTN_MISC; ++code) {
        if (keys.test(code))
            return true;
    }
    return false;
}

} // namespace kestrune::platform
