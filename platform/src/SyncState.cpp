#include "SyncState.h"

#include <algorithm>

namespace Platform {

std::mutex& SyncState::lock()
{
    // Never destroyed: thread-exit and static destructors still use it.
    static auto* instance = new std::mutex;
    return *instance;
}

Waiter& Waiter::current()
{
    thread_local Waiter waiter;
    return waiter;
}

void WaitList::remove(Waiter* waiter)
{
    auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
    if (it != m_waiters.end())
        m_waiters.erase(it);
}

void WaitList::wakeAll() const
{
    for (Waiter* waiter : m_waiters)
        waiter->wake();
}

} // namespace Platform
