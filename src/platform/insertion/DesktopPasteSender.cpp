#include "platform/insertion/DesktopPasteSender.h"

#include "platform/hotkey/HotkeySources.h"
#include "platform/insertion/UinputPasteSender.h"
#include "platform/insertion/XTestPasteSender.h"

#include <algorithm>

namespace kestrune::platform {

DesktopPasteSender::DesktopPasteSender(std::vector<std::unique_ptr<PasteKeySender>> senders)
    : m_senders(std::move(senders))
{
}

std::unique_ptr<DesktopPasteSender> DesktopPasteSender::forSession(SessionType session)
{
    std::vector<std::unique_ptr<PasteKeySender>> senders;
    senders.push_back(std::make_unique<XTestPasteSender>());
    senders.push_back(std::make_unique<UinputPasteSender>());
    if (session != SessionType::x11)
        std::reverse(senders.begin(), senders.end());
    return std::make_unique<DesktopPasteSender>(std::move(senders));
}

bool DesktopPasteSender::isAvailable() const
{
    return std::any_of(m_senders.begin(), m_senders.end(),
                       [](const auto& sender) { return sender->isAvailable(); });
}

bool DesktopPasteSender::sendPaste(PasteChord chord)
{
    for (const auto& sender : m_senders) {
        if (sender->isAvailable())
            return sender->sendPaste(chord);
    }
    return false;
}

} // namespace kestrune::platform
