#pragma once

#include <QThread>

class CUsbHidPipe;

// Runs the read loop of one pipe.
class CUsbHidPipeReadThread : public QThread
{
    Q_OBJECT

public:
    CUsbHidPipeReadThread();
    ~CUsbHidPipeReadThread() override;

    void SetPipe(CUsbHidPipe* pipe);
    void RunPipe(CUsbHidPipe* pipe);

protected:
    void run() override;

private:
    CUsbHidPipe* m_Pipe = nullptr;
};
