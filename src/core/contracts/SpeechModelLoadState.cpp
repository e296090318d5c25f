#include "core/contracts/SpeechModelLoadState.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

std::optional<double> SpeechModelLoadState::progress() const
{
    if (const auto* state = std::get_if<Downloading>(&m_state))
        return state->progress;
    if (const auto* state = std::get_if<Loading>(&m_state))
        return state->progress;
    return std::nullopt;
}

QString SpeechModelLoadState::failureMessage() const
{
    if (const auto* state = std::get_if<Failed>(&m_state))
        return state->message;
    return {};
}

double SpeechModelLoadState::clampedProgress(double value)
{
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

} // namespace kestrune
