#include "platform/sound/FeedbackCues.h"

#include <cmath>
#include <numbers>

namespace kestrune::platform {

namespace {

// A sine that glides from `startHz` to `endHz` and dies away, with a short fade-in against clicks.
std::vector<float> tone(double startHz, double endHz, double seconds, double decay, double gain)
{
    const auto count = std::size_t(seconds * feedbackCueRate);
    std::vector<float> samples(count);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / feedbackCueRate;
        const double frequency = startHz + (endHz - startHz) * t / seconds;
        phase += 2 * std::numbers::pi * frequency / feedbackCueRate;
        const double fadeIn = std::min(1.0, t / 0.002);
        samples[i] = float(gain * fadeIn * std::exp(-t * decay) * std::sin(phase));
    }
    return samples;
}

} // namespace

std::optional<FeedbackCue> feedbackCue(const QString& name)
{
    if (name == u"Tink")
        return FeedbackCue{QStringLiteral("kestrune-tink"), tone(1800, 1750, 0.09, 45, 0.35)};
    if (name == u"Pop")
        return FeedbackCue{QStringLiteral("kestrune-pop"), tone(520, 260, 0.08, 40, 0.45)};
    return std::nullopt;
}

} // namespace kestrune::platform
