#pragma once

#include "platform/insertion/PasteKeySender.h"

#include <memory>
#include <vector>

namespace kestrune::platform {

enum class SessionType;

// The way of sending the paste shortcut that works in this session, out of several: the first
// that is available is used.
class DesktopPasteSender final : public PasteKeySender {
public:
    explicit DesktopPasteSender(std::vector<std::unique_ptr<PasteKeySender>> senders);

    // XTEST first under X11; under Wayland the virtual keyboard first, since XTEST reaches only X
    // clients there.
    static std::unique_ptr<DesktopPasteSender> forSession(SessionType session);

    bool isAvailable() const override;
    bool sendPaste(PasteChord chord) override;

private:
    std::vector<std::unique_ptr<PasteKeySender>> m_senders;
};

} // namespace kestrune::platform
