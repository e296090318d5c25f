#include "replay/ScriptedRecorder.h"

#include "core/contracts/SampleRate.h"
#include "replay/ScriptedFailure.h"

#include <algorithm>
#include <cmath>

namespace kestrune::replay {

ScriptedRecorder::ScriptedRecorder(Journal& journal, const Clock& clock, std::vector<float> audio)
    : m_journal(journal),
      m_clock(clock),
      m_audio(std::move(audio))
{ }

float ScriptedRecorder::normalizedLevel() const
{
    if (levelAt)
        return levelAt(elapsed());
    if (m_audio.empty())
        return level;
    // The loudness of the last 32 ms, scaled so that ordinary speech fills most of the range.
    const std::vector<float> samples = recorded();
    const std::size_t begin = samples.size() > 512 ? samples.size() - 512 : 0;
    double sum = 0;
    for (std::size_t i = begin; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    if (samples.size() == begin)
        return 0.0f;
    return float(std::min(1.0, 4.0 * std::sqrt(sum / double(samples.size() - begin))));
}

double ScriptedRecorder::elapsed() const
{
    return m_recording ? (m_clock.now() - m_startedAt).count() : 0.0;
}

void ScriptedRecorder::start()
{
    m_journal.note(QStringLiteral("recorder.start"));
    if (startError)
        throw ScriptedFailure(*startError);
    if (m_recording)
        m_journal.violation(QStringLiteral("recorder started twice"));
    m_recording = true;
    m_startedAt = m_clock.now();
    ++starts;
}

std::vector<float> ScriptedRecorder::stop()
{
    m_journal.note(QStringLiteral("recorder.stop"));
    std::vector<float> samples = m_recording ? recorded() : std::vector<float>{};
    m_recording = false;
    return samples;
}

void ScriptedRecorder::cancel()
{
    if (m_recording)
        m_journal.note(QStringLiteral("recorder.cancel"));
    m_recording = false;
}

std::vector<float> ScriptedRecorder::peek() const
{
    return m_recording ? recorded() : std::vector<float>{};
}

std::vector<float> ScriptedRecorder::firstSeconds(double seconds) const
{
    auto count = std::size_t(std::llround(std::max(0.0, seconds) * whisperSampleRate));
    if (m_audio.empty())
        return std::vector<float>(count, 0.0f);
    count = std::min(count, m_audio.size());
    return std::vector<float>(m_audio.begin(), m_audio.begin() + std::ptrdiff_t(count));
}

std::vector<float> ScriptedRecorder::recorded() const
{
    if (recording)
        return *recording;
    if (sampleCount)
        return std::vector<float>(*sampleCount, 0.0f);
    return firstSeconds(elapsed());
}

} // namespace kestrune::replay
