// Error codes, events, waits, sleeping and handle closing.

#include <windows.h>

#include "ApcQueue.h"
#include "EventObject.h"
#include "HandleTable.h"
#include "LastError.h"
#include "SyncState.h"

#include <chrono>
#include <deque>
#include <thread>

using namespace Platform;

namespace {

thread_local DWORD lastError = 0;

using Clock = std::chrono::steady_clock;

// Waits under the lock until the event (if any) is signalled, an APC arrives (alertable) or
// the time runs out. Returns WAIT_OBJECT_0, WAIT_IO_COMPLETION (after running the APCs) or
// WAIT_TIMEOUT. Only the event and the thread's own APC queue wake the thread.
DWORD waitUntil(EventObject* event, DWORD milliseconds, BOOL alertable)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    const std::shared_ptr<ApcQueue> apcs = ApcQueue::current();
    const auto ready = [event] { return event && event->tryConsume(); };
    // The thread's spare storage for the calls it runs (a routine may wait alertably in turn,
    // and then takes a fresh one).
    thread_local std::vector<ApcQueue::Call> spare;
    std::vector<ApcQueue::Call> calls;
    calls.swap(spare);
    {
        std::unique_lock<std::mutex> lock(SyncState::lock());
        // Declared after the lock, so they leave the wait lists before it is let go.
        WaitList unused;
        WaitRegistration onEvent(event ? event->waiters() : unused);
        WaitRegistration onApcs(alertable ? apcs->waiters() : unused);
        for (;;) {
            if (ready()) {
                calls.swap(spare);
                return WAIT_OBJECT_0;
            }
            if (alertable && !apcs->isEmpty()) {
                apcs->takeAll(calls);
                break;
            }
            if (milliseconds == INFINITE)
                Waiter::current().wait(lock, true);
            else if (Clock::now() >= deadline ||
                     Waiter::current().waitUntil(lock, deadline, true) == std::cv_status::timeout) {
                calls.swap(spare);
                return ready() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
            }
        }
    }
    ApcQueue::run(calls);
    calls.clear();
    calls.swap(spare);
    return WAIT_IO_COMPLETION;
}

std::shared_ptr<EventObject> findEvent(HANDLE handle)
{
    return HandleTable::findAs<EventObject>(handle, KernelObject::Kind::Event);
}

} // namespace

extern "C" {

DWORD WINAPI GetLastError(void)
{
    return lastError;
}

VOID WINAPI SetLastError(DWORD dwErrCode)
{
    lastError = dwErrCode;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName)
{
    if (lpName && *lpName)
        return failWith<HANDLE>(ERROR_NOT_SUPPORTED, nullptr); // named events are not modelled
    auto event = std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
    SetLastError(ERROR_SUCCESS);
    return HandleTable::insert(event);
}

BOOL WINAPI SetEvent(HANDLE hEvent)
{
    auto event = findEvent(hEvent);
    if (!event)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> guard(SyncState::lock());
    event->set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    auto event = findEvent(hEvent);
    if (!event)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> guard(SyncState::lock());
    event->reset();
    return TRUE;
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable)
{
    auto event = findEvent(hHandle);
    if (!event)
        return failWith<DWORD>(ERROR_INVALID_HANDLE, WAIT_FAILED);
    return waitUntil(event.get(), dwMilliseconds, bAlertable);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForSingleObjectEx(hHandle, dwMilliseconds, FALSE);
}

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable)
{
    if (!bAlertable) {
        Sleep(dwMilliseconds);
        return 0;
    }
    const DWORD result = waitUntil(nullptr, dwMilliseconds, TRUE);
    return result == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

VOID WINAPI Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    // Device information sets and notifications have closing functions of their own.
    auto object = HandleTable::remove(hObject, KernelObject::Kind::Event);
    if (!object)
        object = HandleTable::remove(hObject, KernelObject::Kind::File);
    if (!object)
        object = HandleTable::remove(hObject, KernelObject::Kind::Mutex);
    if (!object)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

} // extern "C"
