#pragma once

#include "core/async/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

// Runs reloads one after another and numbers them, so that only the newest may finish its work.
// Starting a reload cancels the running one; the new one begins once its predecessor has returned,
// and only if no newer one started meanwhile. Main thread only.
class ReloadSequence {
public:
    // The work of one reload; it checks isCurrent(generation) after each wait and stops when not.
    using Work = std::function<Task<void>(std::uint64_t generation)>;

    ReloadSequence();
    // Cancels the running reload; what is left of it finds the sequence gone and stops.
    ~ReloadSequence();
    ReloadSequence(const ReloadSequence&) = delete;
    ReloadSequence& operator=(const ReloadSequence&) = delete;

    // Starts a reload that runs `work`. The returned task ends once the newest reload, which may
    // start later, has finished; cancelling it does not cancel the reload, which other callers
    // share.
    Task<void> start(Work work);

    std::uint64_t generation() const { return m_state->generation; }
    bool isCurrent(std::uint64_t generation) const { return m_state->generation == generation; }

private:
    struct State {
        // Wraps around, as only equality is asked.
        std::uint64_t generation = 0;
        std::optional<Task<void>> running;
    };

    static Task<void> run(std::weak_ptr<State> state, std::optional<Task<void>> previous,
                          std::uint64_t generation, Work work);
    static Task<void> awaitNewest(std::weak_ptr<State> state, Task<void> task,
                                  std::uint64_t generation);

    std::shared_ptr<State> m_state;
};

} // namespace kestrune
