#pragma once

#include "platform/insertion/PasteKeySender.h"

#include <linux/input.h>

#include <QString>

#include <vector>

namespace kestrune::platform {

// Sends the paste shortcut through a virtual keyboard of the kernel (/dev/uinput), which every
// kind of session reads like a real keyboard; needs write access to /dev/uinput. The keyboard is
// made at construction, since a compositor takes a moment to adopt a new device.
class UinputPasteSender final : public PasteKeySender {
public:
    explicit UinputPasteSender(const QString& path = QStringLiteral("/dev/uinput"));
    ~UinputPasteSender() override;
    UinputPasteSender(const UinputPasteSender&) = delete;
    UinputPasteSender& operator=(const UinputPasteSender&) = delete;

    bool isAvailable() const override { return m_fd >= 0; }
    bool sendPaste(PasteChord chord) override;

    // The records typed for `chord`: the keys down in order, a report, the keys up in reverse.
    static std::vector<input_event> pasteEvents(PasteChord chord);

private:
    int m_fd = -1;
};

} // namespace kestrune::platform
