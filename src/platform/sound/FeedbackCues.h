#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace kestrune::platform {

// The two short cues of our own: "Tink" when a recording starts, "Pop" when its text is inserted.
// Made in code (a decaying tone each) rather than shipped as files.
struct FeedbackCue {
    QString sampleName; // the sound server's sample cache name
    std::vector<float> samples; // mono at `rate`
};

inline constexpr int feedbackCueRate = 48000;

// The cue named "Tink" or "Pop"; absent for any other name.
std::optional<FeedbackCue> feedbackCue(const QString& name);

} // namespace kestrune::platform
