#include "app/presenters/LaunchDecision.h"

namespace kestrune {

LaunchDecision::Launch LaunchDecision::atLaunch(bool needsOnboarding, bool allPermissionsGranted)
{
    if (needsOnboarding)
        return Launch::showSetupAssistant;
    return allPermissionsGranted ? Launch::start : Launch::showSettingsAndStart;
}

LaunchDecision::Confirmation LaunchDecision::onSpeechConfirmed(bool started, bool selectionChanged,
                                                               const SpeechModelLoadState& modelState)
{
    if (!started)
        return Confirmation::start;
    const auto kind = modelState.kind();
    if (selectionChanged || kind == SpeechModelLoadState::Kind::idle || kind == SpeechModelLoadState::Kind::failed)
        return Confirmation::reloadModel;
    return Confirmation::nothing;
}

} // namespace kestrune
