#include "platform/audio/AudioSampleSink.h"

#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace kestrune::platform {

namespace {

// What is made resident before the recording starts; the helper thread does the rest in a few
// tens of milliseconds.
constexpr double immediateSeconds = 10;

std::size_t pageSize()
{
    static const std::size_t size = std::size_t(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t pageAligned(std::size_t bytes)
{
    return (bytes + pageSize() - 1) / pageSize() * pageSize();
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Faults the pages in as if written, leaving their contents alone; false when the kernel cannot.
bool populate(void* start, std::size_t size)
{
    return size == 0 || madvise(start, size, MADV_POPULATE_WRITE) == 0;
}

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
      m_bytes(std::max<std::size_t>(std::size_t(m_capacity) * sizeof(float), 1)),
      m_immediateBytes(std::min(m_bytes, pageAligned(std::size_t(immediateSeconds * sampleRate) * sizeof(float)))),
      m_storage(static_cast<float*>(
          mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)))
{
    if (m_storage == MAP_FAILED)
        throw std::bad_alloc();
}

AudioSampleSink::~AudioSampleSink()
{
    finishPopulating();
    munmap(m_storage, m_bytes);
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
    std::memcpy(m_storage + start, samples, std::size_t(count) * sizeof(float));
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
    return std::vector<float>(m_storage, m_storage + n);
}

void AudioSampleSink::reset()
{
    finishPopulating();
    startOver();
    // Populating does not touch the contents, so the helper may run while the audio thread
    // writes; without kernel support (before Linux 5.14) every page is written here instead.
    if (!populate(m_storage, m_immediateBytes)) {
        for (std::size_t offset = 0; offset < m_bytes; offset += pageSize())
            reinterpret_cast<volatile char*>(m_storage)[offset] = 0;
        return;
    }
    if (m_immediateBytes < m_bytes) {
        char* rest = reinterpret_cast<char*>(m_storage) + m_immediateBytes;
        m_populating = std::thread([rest, size = m_bytes - m_immediateBytes] { populate(rest, size); });
    }
}

void AudioSampleSink::release() noexcept
{
    finishPopulating();
    startOver();
    madvise(m_storage, m_bytes, MADV_DONTNEED);
}

std::int64_t AudioSampleSink::residentBytes() const
{
    const std::size_t page = pageSize();
    std::vector<unsigned char> pages((m_bytes + page - 1) / page);
    if (mincore(m_storage, m_bytes, pages.data()) != 0)
        return 0;
    return std::int64_t(std::ranges::count_if(pages, [](unsigned char flags) { return flags & 1; })) *
           std::int64_t(page);
}

void AudioSampleSink::startOver() noexcept
{
    m_writeIndex.store(0, std::memory_order_release);
    m_levelBits.store(0, std::memory_order_relaxed);
    m_overflowed.store(false, std::memory_order_relaxed);
}

void AudioSampleSink::finishPopulating() noexcept
{
    if (m_populating.joinable())
        m_populating.join();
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
