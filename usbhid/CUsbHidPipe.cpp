#include "CUsbHidPipe.h"

#include "CUsbHidPipeDataHandler.h"
#include "CUsbHidReport.h"
#include "UsbHidLibraries.h"
#include "UsbHidResult.h"

#include <cstring>

// The loop's one read request. The completion routine records the outcome here, so the loop
// knows when the platform is done with the report's buffer.
struct CUsbHidPipe::LoopRead
{
    OVERLAPPED Overlapped;
    DWORD Error;
    DWORD Transferred;
    bool Completed;
};

namespace {

bool CanCarry(const CUsbHidReport* report, DWORD length)
{
    return report && report->GetBuffer() && report->GetSize() >= length;
}

// A read that failed while the device is still there is tried again after this pause, so
// that a passing error does not end all input, and a lasting one does not spin.
const DWORD LoopReadRetryPauseMs = 20;

// Only a device that has gone, or a handle that is no longer valid, ends reading for good.
bool IsLoopReadRetryable(DWORD error)
{
    return error != ERROR_DEVICE_NOT_CONNECTED && error != ERROR_INVALID_HANDLE;
}

quint16 SizeReport(CUsbHidReport* report, USHORT length)
{
    if (report)
        report->Resize(length);
    return length;
}

} // namespace

VOID CALLBACK CUsbHidPipe::ReadCompletionRoutine(DWORD error, DWORD transferred,
                                                 LPOVERLAPPED overlapped)
{
    // The OVERLAPPED record is the first member of the request.
    auto* request = reinterpret_cast<LoopRead*>(overlapped);
    request->Error = error;
    request->Transferred = transferred;
    request->Completed = true;
}

CUsbHidPipe::CUsbHidPipe() = default;

CUsbHidPipe::~CUsbHidPipe()
{
    StopReading();
}

bool CUsbHidPipe::StartReading(CUsbHidPipeDataHandler* handler)
{
    if (m_ReadThread.isRunning() || !handler)
        return false;
    m_DataHandler = handler;
    if (m_StopEvent)
        CloseHandle(m_StopEvent);
    m_StopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_ReadThread.SetPipe(this);
    if (!m_StopEvent) {
        StopReading();
        return false;
    }
    m_LoopReadHandle = m_ReadHandle;
    m_LoopInputLength = m_Caps.InputReportByteLength;
    m_LoopOwnsReadHandle.store(false);
    m_LoopStopRequested.store(false);
    m_LoopActive.store(true);
    m_ReadThread.start(QThread::InheritPriority);
    return true;
}

void CUsbHidPipe::StopReading()
{
    if (m_DataHandler)
        m_DataHandler->ClearPipe();
    if (m_ReadThread.isRunning()) {
        m_LoopStopRequested.store(true);
        SetEvent(m_StopEvent);
        m_ReadThread.wait();
        m_LoopActive.load(std::memory_order_acquire);
    }
    if (m_StopEvent) {
        CloseHandle(m_StopEvent);
        m_StopEvent = nullptr;
    }
    // The handler may be destroyed once reading has stopped; a later stop must not reach it.
    m_DataHandler = nullptr;
}

bool CUsbHidPipe::IsReading() const
{
    return m_ReadThread.isRunning();
}

quint16 CUsbHidPipe::InitInputReport(CUsbHidReport* report) const
{
    return SizeReport(report, m_Caps.InputReportByteLength);
}

quint16 CUsbHidPipe::InitOutputReport(CUsbHidReport* report) const
{
    return SizeReport(report, m_Caps.OutputReportByteLength);
}

quint16 CUsbHidPipe::InitFeatureReport(CUsbHidReport* report) const
{
    return SizeReport(report, m_Caps.FeatureReportByteLength);
}

int CUsbHidPipe::Read(CUsbHidReport* report, DWORD timeout)
{
    if (!IsOpen())
        return USBHID_ERROR_NOT_OPEN;
    const DWORD length = m_Caps.InputReportByteLength;
    HANDLE event = m_ReadOverlapped.hEvent;
    if (!CanCarry(report, length) || !event)
        return USBHID_ERROR_WAIT_FAILED;
    ResetEvent(event);
    DWORD transferred = 0;
    bool pending = true;
    if (!ReadFile(m_ReadHandle, report->GetBuffer(), length, &transferred, &m_ReadOverlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_DEVICE_NOT_CONNECTED) {
            CancelIo(m_ReadHandle);
            Close();
            return USBHID_DEVICE_GONE;
        }
        // A request that failed at once never signals its event: the wait runs out.
        pending = error == ERROR_IO_PENDING;
    }
    const DWORD wait = WaitForSingleObject(event, timeout);
    if (wait == WAIT_OBJECT_0)
        return CollectRead();
    if (pending)
        CancelTransfer(m_ReadHandle, &m_ReadOverlapped);
    else
        CancelIo(m_ReadHandle);
    return wait == WAIT_TIMEOUT ? USBHID_ERROR_READ_TIMEOUT : USBHID_ERROR_WAIT_FAILED;
}

int CUsbHidPipe::Write(CUsbHidReport* report, DWORD timeout)
{
    if (!IsOpen())
        return USBHID_ERROR_NOT_OPEN;
    const DWORD length = m_Caps.OutputReportByteLength;
    HANDLE event = m_WriteOverlapped.hEvent;
    if (!CanCarry(report, length))
        return USBHID_ERROR_SEND_FAILED;
    if (!event)
        return USBHID_ERROR_WAIT_FAILED;
    ResetEvent(event);
    DWORD transferred = 0;
    if (WriteFile(m_WriteHandle, report->GetBuffer(), length, &transferred, &m_WriteOverlapped))
        return USBHID_OK;
    if (GetLastError() != ERROR_IO_PENDING)
        return USBHID_ERROR_SEND_FAILED;
    const DWORD wait = WaitForSingleObject(event, timeout);
    if (wait == WAIT_OBJECT_0) {
        DWORD error = ERROR_SUCCESS;
        return CollectTransfer(m_WriteHandle, &m_WriteOverlapped, &error)
                   ? USBHID_OK
                   : USBHID_ERROR_SEND_FAILED;
    }
    CancelTransfer(m_WriteHandle, &m_WriteOverlapped);
    return wait == WAIT_TIMEOUT ? USBHID_ERROR_WRITE_TIMEOUT : USBHID_ERROR_WAIT_FAILED;
}

int CUsbHidPipe::WriteDirect(CUsbHidReport* report)
{
    if (!IsOpen())
        return USBHID_ERROR_NOT_OPEN;
    const DWORD length = m_Caps.OutputReportByteLength;
    if (!CanCarry(report, length))
        return USBHID_ERROR_SEND_FAILED;
    DWORD transferred = 0;
    if (!WriteFile(m_SyncHandle, report->GetBuffer(), length, &transferred, nullptr))
        return USBHID_ERROR_SEND_FAILED;
    return USBHID_OK;
}

int CUsbHidPipe::SetFeature(CUsbHidReport* report)
{
    if (!IsOpen())
        return USBHID_ERROR_NOT_OPEN;
    const ULONG length = m_Caps.FeatureReportByteLength;
    if (!CanCarry(report, length) || !LibHidD_SetFeature(m_SyncHandle, report->GetBuffer(), length))
        return USBHID_ERROR_SEND_FAILED;
    return USBHID_OK;
}

int CUsbHidPipe::GetFeature(CUsbHidReport* report)
{
    if (!IsOpen())
        return USBHID_ERROR_NOT_OPEN;
    const ULONG length = m_Caps.FeatureReportByteLength;
    if (!CanCarry(report, length) || !LibHidD_GetFeature(m_SyncHandle, report->GetBuffer(), length))
        return USBHID_ERROR_GET_FEATURE_FAILED;
    return USBHID_OK;
}

int CUsbHidPipe::CollectRead()
{
    DWORD error = ERROR_SUCCESS;
    if (CollectTransfer(m_ReadHandle, &m_ReadOverlapped, &error))
        return USBHID_OK;
    if (error == ERROR_DEVICE_NOT_CONNECTED) {
        Close();
        return USBHID_DEVICE_GONE;
    }
    return USBHID_ERROR_WAIT_FAILED;
}

// A signalled transfer may still have failed, for instance when the device went away while the
// request was pending.
bool CUsbHidPipe::CollectTransfer(HANDLE handle, OVERLAPPED* overlapped, DWORD* error)
{
    DWORD transferred = 0;
    if (GetOverlappedResult(handle, overlapped, &transferred, FALSE))
        return true;
    *error = GetLastError();
    return false;
}

// Cancels a pending request and waits until the platform has finished with it, so that the
// caller may free the report's buffer as soon as the transfer returns.
void CUsbHidPipe::CancelTransfer(HANDLE handle, OVERLAPPED* overlapped)
{
    CancelIo(handle);
    DWORD transferred = 0;
    GetOverlappedResult(handle, overlapped, &transferred, TRUE);
}

void CUsbHidPipe::CloseReadHandle(HANDLE readHandle)
{
    // Once the loop has been handed its handle, no later handle is the loop's, even when the
    // platform hands out the same value again.
    if (m_ReadThread.isRunning() && !m_LoopOwnsReadHandle.load() &&
        readHandle == m_LoopReadHandle) {
        m_LoopOwnsReadHandle.store(true);
        SetEvent(m_StopEvent);
        return;
    }
    CUsbHid::CloseReadHandle(readHandle);
}

int CUsbHidPipe::ReadLoop()
{
    CUsbHidReport* report = new CUsbHidReport;
    report->Resize(m_LoopInputLength);
    LoopRead request;
    memset(&request, 0, sizeof(request));
    bool pending = false;
    bool handleReleased = false;
    bool reading = m_LoopReadHandle != INVALID_HANDLE_VALUE && m_LoopInputLength > 0;
    bool pausing = false;
    for (;;) {
        if (reading && !pending && !pausing) {
            pending = IssueLoopRead(request, report);
            if (!pending) {
                reading = !m_LoopOwnsReadHandle.load() && IsLoopReadRetryable(GetLastError());
                pausing = reading;
            }
        }
        const DWORD wait =
            WaitForSingleObjectEx(m_StopEvent, pausing ? LoopReadRetryPauseMs : INFINITE, TRUE);
        if (wait == WAIT_TIMEOUT) {
            pausing = false;
            continue;
        }
        if (wait == WAIT_OBJECT_0) {
            if (!handleReleased && ReleaseHandedOverHandle(request, pending))
                handleReleased = true;
            if (m_LoopStopRequested.load())
                break;
            continue;
        }
        if (wait != WAIT_IO_COMPLETION || !pending || !request.Completed)
            continue;
        pending = false;
        if (request.Error != ERROR_SUCCESS) {
            reading = !m_LoopOwnsReadHandle.load() && IsLoopReadRetryable(request.Error);
            pausing = reading;
            continue;
        }
        DeliverLoopReport(report, request.Transferred);
    }
    if (pending)
        FinishLoopRead(request);
    pending = false;
    if (!handleReleased)
        ReleaseHandedOverHandle(request, pending);
    delete report;
    m_LoopActive.store(false, std::memory_order_release);
    return 0;
}

bool CUsbHidPipe::IssueLoopRead(LoopRead& request, CUsbHidReport* report)
{
    if (m_LoopOwnsReadHandle.load())
        return false;
    memset(&request, 0, sizeof(request));
    return ReadFileEx(m_LoopReadHandle, report->GetBuffer(), m_LoopInputLength, &request.Overlapped,
                      ReadCompletionRoutine);
}

void CUsbHidPipe::DeliverLoopReport(CUsbHidReport* report, DWORD transferred)
{
    if (transferred > 0 && m_DataHandler && !m_LoopOwnsReadHandle.load())
        m_DataHandler->HandleReport(report);
}

// Closes the read handle once Close has handed it to the loop, after its pending read is done.
bool CUsbHidPipe::ReleaseHandedOverHandle(LoopRead& request, bool& pending)
{
    if (!m_LoopOwnsReadHandle.load())
        return false;
    if (pending)
        FinishLoopRead(request);
    pending = false;
    CloseHandle(m_LoopReadHandle);
    return true;
}

// The report's buffer stays in use until the cancelled request has completed.
void CUsbHidPipe::FinishLoopRead(LoopRead& request)
{
    CancelIo(m_LoopReadHandle);
    while (!request.Completed)
        SleepEx(INFINITE, TRUE);
}
