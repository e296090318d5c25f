#pragma once

#include "core/contracts/SpeechModelLoadState.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrune::test {

// Collects the load states an engine reports from its own worker, for reading on the test's thread.
class LoadStateRecorder {
public:
    // The callback to give the engine; it refers to this recorder, which must outlive the engine's work.
    std::function<void(const SpeechModelLoadState&)> callback()
    {
        return [this](const SpeechModelLoadState& state) {
            const std::lock_guard lock(m_lock);
            m_states.push_back(state);
        };
    }
    std::vector<SpeechModelLoadState> states() const
    {
        const std::lock_guard lock(m_lock);
        return m_states;
    }
    // The last state reported, idle before any.
    SpeechModelLoadState last() const
    {
        const std::lock_guard lock(m_lock);
        return m_states.empty() ? SpeechModelLoadState::idle() : m_states.back();
    }

private:
    mutable std::mutex m_lock;
    std::vector<SpeechModelLoadState> m_states;
};

} // namespace kestrune::test
