/*
 * Sets the state of one transfer: markStarted marks its OVERLAPPED pending and resets its event,
 * and complete records the result for the caller's OVERLAPPED, event, completion routine and
 * waiters.
 */
#include "IoRequest.h"

#include "SyncState.h"

namespace Platform {

void IoRequest::markStarted()
{
    if (overlapped) {
        overlapped->Internal = STATUS_PENDING;
        overlapped->InternalHigh = 0;
    }
    if (event)
        event->reset();
}

void IoRequest::complete(DWORD errorCode, DWORD byteCount)
{
    // Only the first completion counts; later calls keep the recorded result.
    if (done)
        return;
    done = true;
    error = errorCode;
    bytes = byteCount;
    if (overlapped) {
        overlapped->Internal = errorCode;
        overlapped->InternalHigh = byteCount;
    }
    if (event)
        event->set();
    if (routine && apcQueue)
        apcQueue->push({routine, errorCode, byteCount, overlapped});
    waiters.wakeAll();
}

} // namespace Platform
