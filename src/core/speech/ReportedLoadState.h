#pragma once

#include "core/contracts/SpeechModelLoadState.h"

#include <mutex>

namespace kestrune {

// An on-device engine's load state: changed on the engine's worker, read from any thread, and
// reported to the engine's owner at every change (outside the lock, so the owner may read it back).
class ReportedLoadState {
public:
    explicit ReportedLoadState(LoadStateCallback onChange) : m_onChange(std::move(onChange)) { }

    SpeechModelLoadState current() const
    {
        const std::lock_guard lock(m_lock);
        return m_state;
    }

    void set(const SpeechModelLoadState& next)
    {
        {
            const std::lock_guard lock(m_lock);
            m_state = next;
        }
        if (m_onChange)
            m_onChange(next);
    }

private:
    const LoadStateCallback m_onChange;
    mutable std::mutex m_lock;
    SpeechModelLoadState m_state = SpeechModelLoadState::idle();
};

} // namespace kestrune
