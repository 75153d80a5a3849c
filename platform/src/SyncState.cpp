#include "SyncState.h"

#include <algorithm>

namespace Platform {

std::mutex& SyncState::lock()
{
    // Never destroyed: thread-exit and static destructors still use it.
    static auto* instance = new std::mutex;
    return *instance;
}

namespace {
// The wakes held back by the calling thread's DeferredWakes scope; null outside one.
thread_local std::vector<std::shared_ptr<Waiter>>* deferredWakes = nullptr;
} // namespace

Waiter& Waiter::current()
{
    // Shared, so a wake held back for the thread still finds its slot if the thread has ended.
    thread_local std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
    return *waiter;
}

void Waiter::wake()
{
    if (deferredWakes)
        deferredWakes->push_back(shared_from_this());
    else
        m_wake.notify_one();
}

DeferredWakes::DeferredWakes() : m_outer(deferredWakes)
{
    // The thread's own storage: held-back wakes allocate nothing once it has grown.
    thread_local std::vector<std::shared_ptr<Waiter>> storage;
    if (!m_outer)
        deferredWakes = &storage;
}

DeferredWakes::~DeferredWakes()
{
    if (m_outer)
        return; // the outermost scope delivers them
    std::vector<std::shared_ptr<Waiter>>& wakes = *deferredWakes;
    deferredWakes = nullptr;
    for (const auto& waiter : wakes)
        waiter->m_wake.notify_one();
    wakes.clear();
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
