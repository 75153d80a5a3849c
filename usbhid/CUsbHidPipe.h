#pragma once

#include "CUsbHid.h"
#include "CUsbHidPipeReadThread.h"

#include <atomic>

class CUsbHidPipeDataHandler;
class CUsbHidReport;

// An opened HID interface with report transfers and a read thread that hands every input
// report to an attached data handler.
class CUsbHidPipe : public CUsbHid
{
public:
    CUsbHidPipe();
    ~CUsbHidPipe() override;

    bool StartReading(CUsbHidPipeDataHandler* handler);
    void StopReading();
    bool IsReading() const;

    quint16 InitInputReport(CUsbHidReport* report) const;
    quint16 InitOutputReport(CUsbHidReport* report) const;
    quint16 InitFeatureReport(CUsbHidReport* report) const;

    int Read(CUsbHidReport* report, DWORD timeout);
    int Write(CUsbHidReport* report, DWORD timeout);
    int WriteDirect(CUsbHidReport* report);
    int SetFeature(CUsbHidReport* report);
    int GetFeature(CUsbHidReport* report);

    int ReadLoop();

protected:
    void CloseReadHandle(HANDLE readHandle) override;

private:
    struct LoopRead;

    static VOID CALLBACK ReadCompletionRoutine(DWORD error, DWORD transferred,
                                               LPOVERLAPPED overlapped);
    int CollectRead();
    static bool CollectTransfer(HANDLE handle, OVERLAPPED* overlapped, DWORD* error);
    static void CancelTransfer(HANDLE handle, OVERLAPPED* overlapped);
    bool IssueLoopRead(LoopRead& request, CUsbHidReport* report);
    void DeliverLoopReport(CUsbHidReport* report, DWORD transferred);
    void FinishLoopRead(LoopRead& request);
    bool ReleaseHandedOverHandle(LoopRead& request, bool& pending);

    CUsbHidPipeReadThread m_ReadThread;
    CUsbHidPipeDataHandler* m_DataHandler = nullptr;
    HANDLE m_StopEvent = nullptr;

    // What the read loop works on, fixed before the thread starts. The loop reads with the
    // handle it was started with and never looks at m_ReadHandle, which Close and a re-open
    // change in the caller's thread. Close under a running loop does not close that handle
    // itself: it hands it over and wakes the loop through the stop event; the loop cancels its
    // pending read in its own thread, waits until the request has completed and closes the
    // handle. So no read is ever issued on a handle value that the platform may have reused.
    // The stop event thus also wakes the loop; m_LoopStopRequested tells a stop from a handover.
    HANDLE m_LoopReadHandle = INVALID_HANDLE_VALUE;
    quint16 m_LoopInputLength = 0;
    std::atomic<bool> m_LoopOwnsReadHandle{false};
    std::atomic<bool> m_LoopStopRequested{false};
    // Cleared by the loop as its last step; reading it after the thread has ended makes the
    // loop's work visible to the stopping thread in terms that race detectors follow too.
    std::atomic<bool> m_LoopActive{false};
};
