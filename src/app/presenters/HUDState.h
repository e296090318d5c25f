#pragma once

#include "core/dictation/DictationPhase.h"
#include "core/contracts/SpeechModelLoadState.h"

#include <QList>
#include <QString>

namespace kestrune {

// Everything the HUD draws, read from the coordinator in one go.
struct HUDState {
    DictationPhase phase;
    SpeechModelLoadState modelState = SpeechModelLoadState::idle();
    QList<float> levelHistory;
    // Seconds since recording began.
    double elapsed = 0;
    QString livePreviewText;

    friend bool operator==(const HUDState&, const HUDState&) = default;
};

} // namespace kestrune
