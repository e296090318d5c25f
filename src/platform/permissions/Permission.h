#pragma once

#include <QString>

#include <array>

namespace kestrune::platform {

// The three grants dictation needs. On Linux none is a system prompt: each is a fact of the
// session (a sound server with an input, a way to type keys, a way to see keys) that the user
// arranges once, following remedy().
enum class Permission { microphone, accessibility, inputMonitoring };

inline constexpr std::array<Permission, 3> allPermissions{Permission::microphone, Permission::accessibility,
                                                          Permission::inputMonitoring};

// "microphone", "accessibility", "inputMonitoring" (also its id).
QString rawValue(Permission permission);
// "Microphone", "Accessibility", "Input Monitoring".
QString title(Permission permission);
QString reason(Permission permission);
// "Privacy_Microphone", "Privacy_Accessibility", "Privacy_ListenEvent".
QString settingsAnchor(Permission permission);
// Our help page's section for the grant: the help address followed by "#" and the anchor.
QString settingsURL(Permission permission);
// What to do when the grant is missing, with the exact commands and files.
QString remedy(Permission permission);

} // namespace kestrune::platform
