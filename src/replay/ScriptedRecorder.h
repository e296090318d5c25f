#pragma once

#include "core/async/Clock.h"
#include "core/contracts/AudioRecording.h"
#include "replay/Journal.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kestrune::replay {

// Records on the script's clock as if someone were speaking: a recording holds `audio` up to the
// time recorded (silence, without end, when there is no audio), or `sampleCount` samples when
// that is set.
class ScriptedRecorder final : public AudioRecording {
public:
    ScriptedRecorder(Journal& journal, const Clock& clock, std::vector<float> audio = {});

    bool isRecording() const override { return m_recording; }
    float normalizedLevel() const override;
    double elapsed() const override;
    void start() override;
    std::vector<float> stop() override;
    void cancel() override;
    std::vector<float> peek() const override;

    // The first `seconds` of the audio (or of silence).
    std::vector<float> firstSeconds(double seconds) const;

    std::optional<std::size_t> sampleCount;
    // What every recording holds, whatever its length, when set.
    std::optional<std::vector<float>> recording;
    // `start` fails with this description when set.
    std::optional<QString> startError;
    // The level when there is no audio and no `levelAt`.
    float level = 0.5f;
    // The level as a function of the seconds recorded, when set.
    std::function<float(double)> levelAt;
    int starts = 0;

private:
    std::vector<float> recorded() const;

    Journal& m_journal;
    const Clock& m_clock;
    const std::vector<float> m_audio;
    bool m_recording = false;
    Seconds m_startedAt{0};
};

} // namespace kestrune::replay
