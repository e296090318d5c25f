#pragma once

#include "platform/insertion/PasteKeySender.h"

#include <memory>

namespace kestrune::platform {

class XcbConnection;

// Sends the paste shortcut through the X server's XTEST extension (X11, and X clients under
// XWayland). The keys are looked up by their symbols in the current keyboard map, so the
// shortcut is right whatever the layout.
class XTestPasteSender final : public PasteKeySender {
public:
    XTestPasteSender();
    ~XTestPasteSender() override;

    bool isAvailable() const override;
    bool sendPaste(PasteChord chord) override;

private:
    // Reconnects after the X server dropped the connection.
    mutable std::unique_ptr<XcbConnection> m_connection;
};

} // namespace kestrune::platform
