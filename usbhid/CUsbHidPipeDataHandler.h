#pragma once

class CUsbHidPipe;
class CUsbHidReport;

// Receives the input reports of a pipe's read thread. HandleReport runs in the read thread, one
// report at a time; the report is valid only during the call.
class CUsbHidPipeDataHandler
{
public:
    CUsbHidPipeDataHandler() = default;
    virtual ~CUsbHidPipeDataHandler() = default;

    CUsbHidPipeDataHandler(const CUsbHidPipeDataHandler&) = delete;
    CUsbHidPipeDataHandler& operator=(const CUsbHidPipeDataHandler&) = delete;

    void SetPipe(CUsbHidPipe* pipe);
    void ClearPipe();
    CUsbHidPipe* GetPipe() const;
    bool Attach();

    virtual bool HandleReport(CUsbHidReport* report) = 0;

private:
    CUsbHidPipe* m_Pipe = nullptr;
};
