#pragma once

#include "UsbHidWinApi.h"

#include <QString>

class CUsbHidDeviceInfo;

// One HID interface (top-level collection) opened with a synchronous handle for queries and
// feature reports and two overlapped handles, one for reading and one for writing.
class CUsbHid
{
public:
    CUsbHid();
    virtual ~CUsbHid();

    CUsbHid(const CUsbHid&) = delete;
    CUsbHid& operator=(const CUsbHid&) = delete;

    int Open(const char* path, SP_DEVINFO_DATA devInfoData);
    int Close();
    bool IsOpen() const;

    int CheckPresent();
    int IsInterfacePresent(const char* path);
    DEVINST GetDeviceId() const;
    int OnDeviceChange(DWORD event);
    void GetDeviceInfo(CUsbHidDeviceInfo* info) const;

    QString GetPath() const { return m_Path; }
    QString GetSavedPath() const { return m_SavedPath; }
    const HIDP_CAPS& GetCaps() const { return m_Caps; }

protected:
    bool ReadCaps(HANDLE syncHandle);
    HANDLE OpenSync(const char* path);
    bool OpenOverlapped(const char* path);

    // Closes the overlapped read handle; a pipe whose read loop still works on it takes it over.
    virtual void CloseReadHandle(HANDLE readHandle);

    QString m_Path;
    QString m_SavedPath;
    HANDLE m_SyncHandle = INVALID_HANDLE_VALUE;
    HANDLE m_ReadHandle = INVALID_HANDLE_VALUE;
    HANDLE m_WriteHandle = INVALID_HANDLE_VALUE;
    OVERLAPPED m_ReadOverlapped;
    OVERLAPPED m_WriteOverlapped;
    HIDP_CAPS m_Caps;
    SP_DEVINFO_DATA m_DevInfoData;

private:
    void RaiseInputBufferCount();
    static void CloseValidHandle(HANDLE& handle);
};
