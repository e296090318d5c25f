#include "core/dictation/ReloadSequence.h"

#include <utility>

namespace kestrune {

ReloadSequence::ReloadSequence() : m_state(std::make_shared<State>())
{ }

ReloadSequence::~ReloadSequence()
{
    if (m_state->running)
        m_state->running->cancel();
}

Task<void> ReloadSequence::start(Work work)
{
    const std::uint64_t generation = ++m_state->generation;
    std::optional<Task<void>> previous = std::exchange(m_state->running, std::nullopt);
    if (previous)
        previous->cancel();
    const Task<void> task = run(m_state, std::move(previous), generation, std::move(work));
    m_state->running = task;
    return awaitNewest(m_state, task, generation);
}

Task<void> ReloadSequence::run(std::weak_ptr<State> state, std::optional<Task<void>> previous,
                               std::uint64_t generation, Work work)
{
    if (previous)
        co_await previous->shieldedCompletion();
    const bool newest = [&] {
        const std::shared_ptr<State> alive = state.lock();
        return alive && alive->generation == generation;
    }();
    if (!newest || isCancelled())
        co_return;
    co_await work(generation);
}

Task<void> ReloadSequence::awaitNewest(std::weak_ptr<State> state, Task<void> task,
                                       std::uint64_t generation)
{
    co_await task.shieldedCompletion();
    // Callers return only once the newest reload, which may have started meanwhile, is done.
    std::uint64_t waited = generation;
    for (;;) {
        std::optional<Task<void>> newest;
        if (const std::shared_ptr<State> alive = state.lock();
            alive && alive->generation != waited) {
            waited = alive->generation;
            newest = alive->running;
        }
        if (!newest)
            co_return;
        co_await newest->shieldedCompletion();
    }
}

} // namespace kestrune
