#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <thread>
#include <vector>

namespace kestrune::platform {

// The whole recording in one block: the audio thread appends (one writer, no lock, no allocation)
// while the main thread reads the level and copies prefixes. The count is published with a release
// store after the samples are written, so a reader that sees a count also sees its samples.
//
// The block is address space only while nothing is recorded (ten minutes of audio would otherwise
// stay resident all day). reset() makes it resident before a recording — the first seconds at once,
// the rest on a helper thread far ahead of the audio thread — so the audio thread never takes a page
// fault; release() hands the memory back when the recording is over.
class AudioSampleSink {
public:
    // Room for `seconds` × `sampleRate` samples (rounded toward zero). A product that is not finite
    // or does not fit is a programming error and ends the program.
    AudioSampleSink(double seconds, double sampleRate);
    ~AudioSampleSink();

    AudioSampleSink(const AudioSampleSink&) = delete;
    AudioSampleSink& operator=(const AudioSampleSink&) = delete;

    // Audio thread only. Keeps what fits; what does not is dropped and sets the overflow flag.
    void append(const float* samples, std::int64_t count) noexcept;

    std::int64_t capacity() const { return m_capacity; }
    std::int64_t count() const { return m_writeIndex.load(std::memory_order_acquire); }
    // A copy of the samples appended so far; resets nothing.
    std::vector<float> drain() const;
    // Only while nobody appends: starts over, with the whole block resident (see above).
    void reset();
    // Only while nobody appends: starts over and hands the block's memory back to the system.
    void release() noexcept;
    // How much of the block is in memory now, in bytes.
    std::int64_t residentBytes() const;

    // The RMS of the last appended block.
    float level() const;
    float normalizedLevel() const { return normalizedLevel(level()); }
    bool didOverflow() const { return m_overflowed.load(std::memory_order_relaxed); }

    // −50 dBFS and below map to 0, full scale to 1.
    static float normalizedLevel(float rms);

private:
    void startOver() noexcept;
    void finishPopulating() noexcept;

    std::int64_t m_capacity;
    std::size_t m_bytes;
    std::size_t m_immediateBytes;
    float* m_storage;
    std::thread m_populating;
    std::atomic<std::int64_t> m_writeIndex{0};
    std::atomic<std::uint32_t> m_levelBits{0};
    std::atomic<bool> m_overflowed{false};
};

} // namespace kestrune::platform
