/*
 * Groups pipes under one device id, owning and deleting them, and marks the device as claimed by
 * holding a named mutex built from that id; any process can test the claim by creating the same
 * name.
 */
#include "CUsbHidDevice.h"

#include "CUsbHidPipe.h"

#include <cstdio>

CUsbHidDevice::~CUsbHidDevice()
{
    // Pipes are deleted before the claim is dropped.
    RemoveAllPipes();
    Claim(false);
}

CUsbHidPipe* CUsbHidDevice::GetPipe(quint8 position) const
{
    return position < m_Pipes.size() ? m_Pipes.at(position) : nullptr;
}

int CUsbHidDevice::GetPipeCount() const
{
    return int(m_Pipes.size());
}

quint32 CUsbHidDevice::GetId() const
{
    return m_Id;
}

int CUsbHidDevice::AddPipe(CUsbHidPipe* pipe)
{
    // The id comes from each added pipe, so the last one added decides it.
    m_Id = pipe->GetDeviceId();
    m_Pipes.append(pipe);
    return int(m_Pipes.size()) - 1;
}

bool CUsbHidDevice::RemovePipe(quint8 position)
{
    if (position >= m_Pipes.size())
        return false;
    // Removal deletes the pipe; later positions shift down by one.
    delete m_Pipes.takeAt(position);
    return true;
}

void CUsbHidDevice::RemoveAllPipes()
{
    while (!m_Pipes.isEmpty())
        RemovePipe(0);
}

// The claim is the existence of a named mutex; it is never waited for. Without a namespace
// prefix the name is shared by every process of the same logon.
bool CUsbHidDevice::Claim(bool take)
{
    if (!take) {
        if (m_ClaimMutex)
            CloseHandle(m_ClaimMutex);
        m_ClaimMutex = nullptr;
        return true;
    }
    if (m_ClaimMutex)
        return true;
    bool existed = false;
    HANDLE mutex = CreateClaimMutex(ClaimMutexName(), &existed);
    if (!mutex)
        return false;
    // An existing mutex means another holder has the claim; this extra handle is dropped.
    if (existed) {
        CloseHandle(mutex);
        return false;
    }
    m_ClaimMutex = mutex;
    return true;
}

bool CUsbHidDevice::IsClaimedElsewhere() const
{
    if (m_ClaimMutex)
        return false;
    bool existed = false;
    HANDLE mutex = CreateClaimMutex(ClaimMutexName(), &existed);
    // A failed creation is counted as claimed elsewhere.
    if (!mutex)
        return true;
    CloseHandle(mutex);
    return existed;
}

QByteArray CUsbHidDevice::ClaimMutexName() const
{
    char name[32];
    // Id 0x1A2B gives "claimdevice_1a2b"; 32 bytes hold the prefix and all eight hex digits.
    snprintf(name, sizeof(name), "claimdevice_%x", unsigned(m_Id));
    return QByteArray(name);
}

HANDLE CUsbHidDevice::CreateClaimMutex(const QByteArray& name, bool* existed)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.constData());
    *existed = mutex && GetLastError() == ERROR_ALREADY_EXISTS;
    return mutex;
}
