#pragma once

#include "platform/permissions/Permission.h"

namespace kestrune::platform {

// The live check of each grant, asked of the session every time.
class PermissionChecks {
public:
    virtual ~PermissionChecks() = default;
    virtual bool isGranted(Permission permission) const = 0;
};

// This session's checks:
// - microphone: the sound server accepts a connection and offers a source that is not the monitor
//   of an output;
// - accessibility: synthetic keys can be sent: an X display with XTEST, or a writable /dev/uinput;
// - input monitoring: keys can be seen: an X display with XInput 2, or a readable keyboard device.
class SessionPermissionChecks final : public PermissionChecks {
public:
    bool isGranted(Permission permission) const override;
};

} // namespace kestrune::platform
