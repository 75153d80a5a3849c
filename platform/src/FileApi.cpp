// CreateFileA and the transfers on HID handles.

#include <windows.h>

#include "EventObject.h"
#include "HandleTable.h"
#include "HidFile.h"
#include "LastError.h"
#include "PlatformSettings.h"
#include "SyncState.h"

#include <cstring>

using namespace Platform;

namespace {

std::shared_ptr<HidFile> findFile(HANDLE handle)
{
    return HandleTable::findAs<HidFile>(handle, KernelObject::Kind::File);
}

// A request for a caller's transfer; false (with the last error set) when its event is bad.
bool prepareRequest(IoRequest& request, IoRequest::Operation operation, LPVOID buffer, DWORD length,
                    LPOVERLAPPED overlapped, bool signalEvent)
{
    request.operation = operation;
    request.buffer = static_cast<uint8_t*>(buffer);
    request.length = length;
    request.overlapped = overlapped;
    // Only a caller's event is resolved. A null hEvent leaves the request without one, and a false
    // signalEvent skips the lookup entirely.
    if (overlapped && signalEvent && overlapped->hEvent) {
        request.event =
            HandleTable::findAs<EventObject>(overlapped->hEvent, KernelObject::Kind::Event);
        // A handle that is not an event fails the call before any transfer starts.
        if (!request.event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    }
    return true;
}

// The result of a started transfer: at once when it is done, else pending on an overlapped
// file or waited for on any other.
BOOL finishStartedTransfer(const HidFile& file, const std::shared_ptr<IoRequest>& request,
                           LPDWORD transferred)
{
    std::unique_lock<std::mutex> lock(SyncState::lock());
    // A non-overlapped file waits here until the request finishes. An overlapped one falls through
    // and reports ERROR_IO_PENDING if the request is not done yet.
    if (!file.isOverlapped()) {
        // Registered while the lock is held, so the check of done and the wait see one consistent
        // state.
        WaitRegistration registration(request->waiters);
        while (!request->done)
            Waiter::current().wait(lock, true);
    }
    if (!request->done)
        return failWith<BOOL>(ERROR_IO_PENDING, FALSE);
    // The byte count is written even when the request ended with an error.
    if (transferred)
        *transferred = request->bytes;
    if (request->error != 0)
        return failWith<BOOL>(request->error, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL transfer(HANDLE handle, IoRequest::Operation operation, LPVOID buffer, DWORD length,
              LPDWORD transferred, LPOVERLAPPED overlapped)
{
    // Zeroed first, so every failure below reports no bytes moved.
    if (transferred)
        *transferred = 0;
    auto file = findFile(handle);
    if (!file)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!buffer)
        return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // An overlapped file has no file position of its own: each transfer needs its OVERLAPPED.
    if (file->isOverlapped() && !overlapped)
        return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    auto request = std::make_shared<IoRequest>();
    if (!prepareRequest(*request, operation, buffer, length, overlapped, true))
        return FALSE;
    // Overlapped files take no serial lock, so their transfers can run side by side.
    std::unique_lock<std::mutex> serial(file->serialLock(), std::defer_lock);
    if (!file->isOverlapped())
        serial.lock(); // one transfer at a time, each to its end
    // A non-zero start error fails the call at once, before any wait.
    const DWORD error = operation == IoRequest::Operation::Read ? file->startRead(request)
                                                                : file->startWrite(request);
    if (error != 0)
        return failWith<BOOL>(error, FALSE);
    return finishStartedTransfer(*file, request, transferred);
}

} // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE)
{
    if (!lpFileName)
        return failWith<HANDLE>(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // Only opening an existing device is supported. Every other disposition is refused as access
    // denied.
    if (dwCreationDisposition != OPEN_EXISTING)
        return failWith<HANDLE>(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    // The caller sees file-not-found unless HidFile::open stores another error here.
    DWORD error = ERROR_FILE_NOT_FOUND;
    const bool overlapped = (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    auto file = HidFile::open(lpFileName, dwDesiredAccess, overlapped, error);
    if (!file)
        return failWith<HANDLE>(error, INVALID_HANDLE_VALUE);
    SetLastError(ERROR_SUCCESS);
    // The returned value may be one closed just before, since the handle table reuses freed
    // values.
    return HandleTable::insert(file);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped)
{
    return transfer(hFile, IoRequest::Operation::Read, lpBuffer, nNumberOfBytesToRead,
                    lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    // The layer only reads from a write buffer.
    return transfer(hFile, IoRequest::Operation::Write, const_cast<LPVOID>(lpBuffer),
                    nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
}

BOOL WINAPI ReadFileEx(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                       LPOVERLAPPED lpOverlapped,
                       LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine)
{
    // A non-zero value from the settings fails this call with that error before the handle is even
    // looked up.
    if (const DWORD refused = PlatformSettings::instance().takeReadFileExFailure())
        return failWith<BOOL>(refused, FALSE);
    auto file = findFile(hFile);
    if (!file)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // All three are required, because the completion routine is the only way the result is
    // delivered.
    if (!lpBuffer || !lpOverlapped || !lpCompletionRoutine)
        return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    auto request = std::make_shared<IoRequest>();
    // ReadFileEx leaves hEvent to the caller.
    prepareRequest(*request, IoRequest::Operation::Read, lpBuffer, nNumberOfBytesToRead,
                   lpOverlapped, false);
    // With signalEvent false, prepareRequest cannot fail, so its result is not checked.
    request->routine = lpCompletionRoutine;
    // The completion goes to the calling thread's queue, so only this thread runs the routine,
    // inside one of its alertable waits.
    request->apcQueue = ApcQueue::current();
    const DWORD error = file->startRead(request);
    if (error != 0)
        return failWith<BOOL>(error, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait)
{
    auto file = findFile(hFile);
    if (!file)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!lpOverlapped || !lpNumberOfBytesTransferred)
        return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::unique_lock<std::mutex> lock(SyncState::lock());
    // Internal holds STATUS_PENDING while the request runs. After that, Internal and InternalHigh
    // hold the final status and byte count read below.
    if (lpOverlapped->Internal == STATUS_PENDING) {
        if (!bWait)
            return failWith<BOOL>(ERROR_IO_INCOMPLETE, FALSE);
        // Only a request of this file can end the wait; without one it would never end.
        const std::shared_ptr<IoRequest> request = file->pendingRequest(lpOverlapped);
        // An OVERLAPPED that is not pending on this file fails here instead of waiting forever.
        if (!request)
            return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        WaitRegistration registration(request->waiters);
        while (!request->done)
            Waiter::current().wait(lock, true);
    }
    *lpNumberOfBytesTransferred = DWORD(lpOverlapped->InternalHigh);
    // Internal is taken as the error code, with zero meaning success.
    const DWORD error = DWORD(lpOverlapped->Internal);
    if (error != 0)
        return failWith<BOOL>(error, FALSE);
    return TRUE;
}

// Both only mark the requests: they complete, aborted, on the reactor's thread a moment
// later, as on Windows, where a cancelled request is collected like any other.
BOOL WINAPI CancelIo(HANDLE hFile)
{
    auto file = findFile(hFile);
    if (!file)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> guard(SyncState::lock());
    // Passes this thread's id and no OVERLAPPED, where CancelIoEx passes an empty id and the
    // caller's OVERLAPPED. HidFile::cancel selects the requests from these.
    file->cancel(std::this_thread::get_id(), nullptr);
    return TRUE;
}

BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped)
{
    auto file = findFile(hFile);
    if (!file)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> guard(SyncState::lock());
    // A zero result from cancel is reported as ERROR_NOT_FOUND.
    if (file->cancel(std::thread::id(), lpOverlapped) == 0)
        return failWith<BOOL>(ERROR_NOT_FOUND, FALSE);
    return TRUE;
}

} // extern "C"
