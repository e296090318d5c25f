#include "platform/audio/AudioSampleSink.h"

#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace kestrune::platform {

namespace {

std::int64_t capacityFor(double seconds, double sampleRate)
{
    const double product = std::trunc(seconds * sampleRate);
    if (!std::isfinite(product) || product < 0
        || product > double(std::numeric_limits<std::int32_t>::max()))
        qFatal("AudioSampleSink: %g s at %g Hz is no usable capacity", seconds, sampleRate);
    return std::int64_t(product);
}

} // namespace

AudioSampleSink::AudioSampleSink(double seconds, double sampleRate)
    : m_capacity(capacityFor(seconds, sampleRate)),
      // Value-initialised: zero-filled, so every page is resident before the audio thread writes.
      m_storage(std::make_unique<float[]>(std::size_t(m_capacity)))
{
}

void AudioSampleSink::append(const float* samples, std::int64_t count) noexcept
{
    if (count <= 0)
        return;
    const std::int64_t start = m_writeIndex.load(std::memory_order_relaxed);
    const std::int64_t room = m_capacity - start;
    if (room <= 0) {
        m_overflowed.store(true, std::memory_order_relaxed);
        return;
    }
    if (room < count) {
        m_overflowed.store(true, std::memory_order_relaxed);
        count = room;
    }
    std::memcpy(m_storage.get() + start, samples, std::size_t(count) * sizeof(float));
    m_writeIndex.store(start + count, std::memory_order_release);

    double sumOfSquares = 0;
    for (std::int64_t i = 0; i < count; ++i)
        sumOfSquares += double(samples[i]) * double(samples[i]);
    const float rms = float(std::sqrt(sumOfSquares / double(count)));
    m_levelBits.store(std::bit_cast<std::uint32_t>(rms), std::memory_order_relaxed);
}

std::vector<float> AudioSampleSink::drain() const
{
    const std::int64_t n = count();
    if (n <= 0)
        return {};
    return std::vector<float>(m_storage.get(), m_storage.get() + n);
}

void AudioSampleSink::reset() noexcept
{
    m_writeIndex.store(0, std::memory_order_release);
    m_levelBits.store(0, std::memory_order_relaxed);
    m_overflowed.store(false, std::memory_order_relaxed);
}

float AudioSampleSink::level() const
{
    return std::bit_cast<float>(m_levelBits.load(std::memory_order_relaxed));
}

float AudioSampleSink::normalizedLevel(float rms)
{
    if (!(rms > 0))
        return 0;
    const float db = 20 * std::log10(rms);
    return std::clamp((db + 50) / 50, 0.0f, 1.0f);
}

} // namespace kestrune::platform
