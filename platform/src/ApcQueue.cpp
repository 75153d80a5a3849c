/*
 * Queues one thread's completion calls: push() appends under SyncState's lock and wakes the owner,
 * which swaps the batch out with takeAll() and runs it unlocked.
 */
#include "ApcQueue.h"

#include "SyncState.h"

namespace Platform {

std::shared_ptr<ApcQueue> ApcQueue::current()
{
    // One queue per thread.
    thread_local std::shared_ptr<ApcQueue> queue = std::make_shared<ApcQueue>();
    return queue;
}

void ApcQueue::push(const Call& call)
{
    m_calls.push_back(call);
    m_waiters.wakeAll();
}

void ApcQueue::takeAll(std::vector<Call>& calls)
{
    calls.clear();
    calls.swap(m_calls);
}

void ApcQueue::run(const std::vector<Call>& calls)
{
    for (const Call& call : calls)
        call.routine(call.error, call.bytes, call.overlapped);
}

} // namespace Platform
