#pragma once

#include "core/async/Task.h"

#include <chrono>
#include <functional>
#include <optional>

namespace kestrune {

// Runs the calling thread's Qt event loop until `done()` is true. Returns false when `limit`
// (real time) passed first. For programs' top level (the command-line tool) and for tests; never
// call it from code that runs in the main event loop already.
bool runEventLoopUntil(const std::function<bool()>& done,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt);

[[noreturn]] void throwRunLimitExceeded();

// Runs the event loop until `task` has finished and returns its result (or rethrows). Throws
// std::runtime_error when `limit` passes first.
template <class T>
T runUntilDone(const Task<T>& task, std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    // The completion job only wakes the loop up.
    task.onCompleted([] {});
    if (!runEventLoopUntil([&task] { return task.isDone(); }, limit))
        throwRunLimitExceeded();
    return task.result();
}

} // namespace kestrune
