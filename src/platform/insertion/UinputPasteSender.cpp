#include "platform/insertion/UinputPasteSender.h"

#include "platform/hotkey/EvdevStream.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace kestrune::platform {

UinputPasteSender::UinputPasteSender(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::strncpy(setup.name, "Kestrune virtual keyboard", UINPUT_MAX_NAME_SIZE - 1);
    const bool made = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0
        && ioctl(fd, UI_SET_KEYBIT, KEY_LEFTCTRL) == 0 && ioctl(fd, UI_SET_KEYBIT, KEY_LEFTSHIFT) == 0
        && ioctl(fd, UI_SET_KEYBIT, KEY_V) == 0 && ioctl(fd, UI_DEV_SETUP, &setup) == 0
        && ioctl(fd, UI_DEV_CREATE) == 0;
    if (!made) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

UinputPasteSender::~UinputPasteSender()
{
    if (m_fd >= 0) {
        ioctl(m_fd, UI_DEV_DESTROY);
        ::close(m_fd);
    }
}

std::vector<input_event> UinputPasteSender::pasteEvents(PasteChord chord)
{
    std::vector<std::uint16_t> keys{KEY_LEFTCTRL};
    if (chord == PasteChord::controlShiftV)
        keys.push_back(KEY_LEFTSHIFT);
    keys.push_back(KEY_V);
    std::vector<input_event> events;
    for (const std::uint16_t key : keys)
        events.push_back(inputEvent(EV_KEY, key, 1));
    events.push_back(inputEvent(EV_SYN, SYN_REPORT, 0));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        events.push_back(inputEvent(EV_KEY, *it, 0));
    events.push_back(inputEvent(EV_SYN, SYN_REPORT, 0));
    return events;
}

bool UinputPasteSender::sendPaste(PasteChord chord)
{
    if (m_fd < 0)
        return false;
    const std::vector<input_event> events = pasteEvents(chord);
    const auto bytes = events.size() * sizeof(input_event);
    return ::write(m_fd, events.data(), bytes) == ssize_t(bytes);
}

} // namespace kestrune::platform
