/*
 * Keeps a pipe pointer that SetPipe sets and ClearPipe clears; Attach starts that pipe's reading
 * with this handler.
 */
#include "CUsbHidPipeDataHandler.h"

#include "CUsbHidPipe.h"

void CUsbHidPipeDataHandler::SetPipe(CUsbHidPipe* pipe)
{
    m_Pipe = pipe;
}

void CUsbHidPipeDataHandler::ClearPipe()
{
    m_Pipe = nullptr;
}

CUsbHidPipe* CUsbHidPipeDataHandler::GetPipe() const
{
    return m_Pipe;
}

bool CUsbHidPipeDataHandler::Attach()
{
    return m_Pipe && m_Pipe->StartReading(this);
}
