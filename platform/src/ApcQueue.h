#pragma once

#include <windows.h>

#include "SyncState.h"

#include <vector>
#include <memory>

namespace Platform {

// The asynchronous procedure calls queued to one thread: completion routines of its
// ReadFileEx requests, run only inside an alertable wait of that thread.
class ApcQueue
{
public:
    struct Call
    {
        LPOVERLAPPED_COMPLETION_ROUTINE routine;
        DWORD error;
        DWORD bytes;
        LPOVERLAPPED overlapped;
    };

    // The calling thread's queue (created on first use, released when the thread ends).
    static std::shared_ptr<ApcQueue> current();

    // The following require SyncState::lock().
    void push(const Call& call);
    bool isEmpty() const { return m_calls.empty(); }
    // Moves the queued calls into calls (emptied first); the two swap their storage, so a
    // thread that keeps its vector allocates nothing per call.
    void takeAll(std::vector<Call>& calls);
    // The owning thread while it waits alertably; push() wakes it.
    WaitList& waiters() { return m_waiters; }

    // Runs calls outside the lock, oldest first.
    static void run(const std::vector<Call>& calls);

private:
    std::vector<Call> m_calls;
    WaitList m_waiters;
};

} // namespace Platform
