#include "app/presenters/HUDPreviewStates.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {

QList<float> HUDPreviewStates::sampleLevels()
{
    QList<float> levels;
    levels.reserve(110);
    for (int i = 0; i < 110; ++i) {
        const double t = double(i) / 110;
        const double gain = (t > 0.44 && t < 0.54) ? 0.05 : 1.0;
        const double level = gain * std::abs(std::sin(22 * std::numbers::pi * t))
            * (0.5 * std::sin(3.1 * std::numbers::pi * t) + 0.5) * 1.25;
        levels.append(float(std::min(level, 1.0)));
    }
    return levels;
}

std::vector<HUDPreviewStates::Entry> HUDPreviewStates::states()
{
    const QList<float> levels = sampleLevels();
    auto state = [&levels](DictationPhase phase) {
        HUDState value;
        value.phase = std::move(phase);
        value.levelHistory = levels;
        return value;
    };
    HUDState recording = state(DictationPhase::recording());
    recording.elapsed = 7;
    HUDState justStarted = state(DictationPhase::recording());
    justStarted.levelHistory = levels.first(14);
    HUDState downloading = state(DictationPhase::modelLoading());
    downloading.modelState = SpeechModelLoadState::downloading(0.42);
    downloading.levelHistory.clear();
    HUDState preparing = state(DictationPhase::modelLoading());
    preparing.modelState = SpeechModelLoadState::loading();
    preparing.levelHistory.clear();
    return {
        {QStringLiteral("Recording"), recording},
        {QStringLiteral("Just started"), justStarted},
        {QStringLiteral("Transcribing"), state(DictationPhase::transcribing())},
        {QStringLiteral("Polishing"), state(DictationPhase::cleaning())},
        {QStringLiteral("Downloading model"), downloading},
        {QStringLiteral("Preparing model"), preparing},
        {QStringLiteral("Cleanup unavailable"), state(DictationPhase::insertedRaw())},
        {QStringLiteral("Saved to clipboard"), state(DictationPhase::savedToClipboard())},
        {QStringLiteral("Error"), state(DictationPhase::error(QStringLiteral(
                                      "Microphone access denied. Enable it in your sound settings.")))},
    };
}

} // namespace kestrune
