#pragma once

#include "core/contracts/SpeechModelLoadState.h"

namespace kestrune {

// What the program does at launch and when the setup assistant confirms a speech choice.
struct LaunchDecision {
    enum class Launch {
        // First start: the setup assistant after 0.25 s; nothing loads until a choice is confirmed.
        showSetupAssistant,
        // Everything granted: start silently.
        start,
        // A permission is missing: the settings window after 0.4 s, and start anyway.
        showSettingsAndStart,
    };
    static Launch atLaunch(bool needsOnboarding, bool allPermissionsGranted);

    enum class Confirmation { start, reloadModel, nothing };
    static Confirmation onSpeechConfirmed(bool started, bool selectionChanged, const SpeechModelLoadState& modelState);
};

} // namespace kestrune
