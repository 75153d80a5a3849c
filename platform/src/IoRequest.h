#pragma once

#include "ApcQueue.h"
#include "EventObject.h"
#include "SyncState.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <thread>

namespace Platform {

// One read, write or feature transfer of a HidFile. Guarded by SyncState::lock().
class IoRequest
{
public:
    enum class Operation
    {
        Read,
        Write,
        GetFeature,
        SetFeature
    };

    Operation operation = Operation::Read;
    uint8_t* buffer = nullptr;
    DWORD length = 0;
    LPOVERLAPPED overlapped = nullptr;
    std::thread::id issuer = std::this_thread::get_id();
    std::shared_ptr<EventObject> event;
    std::shared_ptr<ApcQueue> apcQueue;
    LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
    uint32_t sequence = 0;

    bool done = false;
    // CancelIo has taken the request: it completes, aborted, a moment later.
    bool cancelled = false;
    DWORD error = 0;
    DWORD bytes = 0;
    // Threads waiting for this request alone (a synchronous transfer, GetOverlappedResult).
    WaitList waiters;

    // Requires SyncState::lock(). Records the result in the OVERLAPPED, signals its event or
    // queues the completion routine to the issuing thread, and wakes the request's waiters.
    void complete(DWORD errorCode, DWORD byteCount);
    // Marks an OVERLAPPED as pending and resets its event, as the start of a transfer does.
    void markStarted();
};

} // namespace Platform
