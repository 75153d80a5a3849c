/*
 * QThread whose run hands the pipe set by SetPipe to RunPipe; with no pipe set, run returns
 * without reading.
 */
#include "CUsbHidPipeReadThread.h"

#include "CUsbHidPipe.h"

CUsbHidPipeReadThread::CUsbHidPipeReadThread() : QThread(nullptr) {}

CUsbHidPipeReadThread::~CUsbHidPipeReadThread() = default;

void CUsbHidPipeReadThread::SetPipe(CUsbHidPipe* pipe)
{
    m_Pipe = pipe;
}

void CUsbHidPipeReadThread::RunPipe(CUsbHidPipe* pipe)
{
    if (pipe)
        pipe->ReadLoop();
}

void CUsbHidPipeReadThread::run()
{
    RunPipe(m_Pipe);
}
