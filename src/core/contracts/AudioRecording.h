#pragma once

#include <vector>

namespace kestrune {

// The recorder as the coordinator sees it. Samples are mono float at `whisperSampleRate`.
class AudioRecording {
public:
    virtual ~AudioRecording() = default;

    virtual bool isRecording() const = 0;
    // The level of the most recent block of input, 0...1.
    virtual float normalizedLevel() const = 0;
    // Seconds since the current recording started; 0 when not recording.
    virtual double elapsed() const = 0;
    // Begins a recording. Throws an Error whose description is shown to the user.
    virtual void start() = 0;
    // Ends the recording and returns all its samples.
    virtual std::vector<float> stop() = 0;
    // Ends the recording and discards its samples.
    virtual void cancel() = 0;
    // A copy of the samples recorded so far, without stopping.
    virtual std::vector<float> peek() const = 0;
};

} // namespace kestrune
