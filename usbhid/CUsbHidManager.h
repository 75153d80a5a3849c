#pragma once

#include "UsbHidFilter.h"
#include "UsbHidWinApi.h"

#include <QList>

class CUsbHidDevice;
class CUsbHidPipe;

// The entry point of the transport: the devices of the last enumeration that passed the filter,
// their claims, and the optional device-change notification.
class CUsbHidManager
{
public:
    CUsbHidManager();
    virtual ~CUsbHidManager();

    CUsbHidManager(const CUsbHidManager&) = delete;
    CUsbHidManager& operator=(const CUsbHidManager&) = delete;

    void SetFilter(quint16 vendorId, quint16 productId, const QString& product,
                   const QString& interfaceString, int extra);
    UsbHidFilter_t GetFilter() const { return m_Filter; }
    int Enumerate();

    int GetDeviceCount() const;
    CUsbHidDevice* GetDevice(quint8 position) const;
    int AddDevice();
    CUsbHidDevice* FindDevice(CUsbHidPipe* pipe) const;
    bool MoveDevice(quint8 from, quint8 to);
    bool RemoveDevice(quint8 position);
    void RemoveAllDevices();

    int IsClaimedElsewhere(quint8 position) const;
    int RemoveClaimedElsewhere();
    int ClaimDevices(int count, int mode);

    int RegisterNotification(HWND window);
    int UnregisterNotification();
    // event and data are the wParam and the lParam of the device-change message.
    int OnDeviceChange(DWORD event, const DEV_BROADCAST_HDR* data);
    bool IsNotificationRegistered() const { return m_Notification != nullptr; }

private:
    void RemoveDevicesAfter(quint8 position);
    int PassDeviceChange(DWORD event);

    HWND m_Window = nullptr;
    HDEVNOTIFY m_Notification = nullptr;
    UsbHidFilter_t m_Filter;
    QList<CUsbHidDevice*> m_Devices;
};
