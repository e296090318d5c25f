#include "core/dictation/EngineUse.h"

#include <QtGlobal>

#include <limits>
#include <utility>

namespace kestrune {

EngineUse::~EngineUse()
{
    resumeWaiters();
}

void EngineUse::begin()
{
    if (m_count == std::numeric_limits<std::int64_t>::max())
        qFatal("engine use count overflow");
    ++m_count;
}

void EngineUse::finish()
{
    if (m_count < 1)
        return;
    --m_count;
    if (isIdle())
        resumeWaiters();
}

void EngineUse::finishPreview()
{
    if (m_previews < 1)
        return;
    --m_previews;
    if (isIdle())
        resumeWaiters();
}

void EngineUse::resumeWaiters()
{
    for (Waiter& waiter : std::exchange(m_waiters, {}))
        waiter.executor.resume(waiter.handle);
}

} // namespace kestrune
