/*
 * Declares a device that owns its pipes, exposes its details in m_Info and keeps a claim handle
 * that is non-null only while this object holds the claim.
 */
#pragma once

#include "CUsbHidDeviceInfo.h"
#include "UsbHidWinApi.h"

#include <QList>
#include <QString>

class CUsbHidPipe;

// One physical device: the opened interfaces that share one devnode two levels up.
class CUsbHidDevice
{
public:
    CUsbHidDevice() = default;
    virtual ~CUsbHidDevice();

    CUsbHidDevice(const CUsbHidDevice&) = delete;
    CUsbHidDevice& operator=(const CUsbHidDevice&) = delete;

    CUsbHidPipe* GetPipe(quint8 position) const;
    int GetPipeCount() const;
    quint32 GetId() const;
    int AddPipe(CUsbHidPipe* pipe);
    bool RemovePipe(quint8 position);
    void RemoveAllPipes();

    bool Claim(bool take);
    bool IsClaimedElsewhere() const;

    CUsbHidDeviceInfo m_Info;

private:
    QByteArray ClaimMutexName() const;
    static HANDLE CreateClaimMutex(const QByteArray& name, bool* existed);

    // Owned: RemovePipe and the destructor delete them.
    QList<CUsbHidPipe*> m_Pipes;
    quint32 m_Id = 0;
    HANDLE m_ClaimMutex = nullptr;
};
