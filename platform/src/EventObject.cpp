/*
 * set() raises the signal and wakes every waiter. tryConsume() claims it, clearing it for an
 * auto-reset event.
 */
#include "EventObject.h"

#include "SyncState.h"

namespace Platform {

void EventObject::set()
{
    m_signalled = true;
    m_waiters.wakeAll();
}

bool EventObject::tryConsume()
{
    if (!m_signalled)
        return false;
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

} // namespace Platform
