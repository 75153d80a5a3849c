/*
 * Holds the descriptive strings and the vendor, product and version numbers of one HID interface.
 * The numbers start at zero, and the type copies by value.
 */
#pragma once

#include "UsbHidWinApi.h"

#include <QString>

// What the HID class driver tells about one interface.
class CUsbHidDeviceInfo
{
public:
    CUsbHidDeviceInfo() = default;
    virtual ~CUsbHidDeviceInfo() = default;

    CUsbHidDeviceInfo(const CUsbHidDeviceInfo&) = default;
    CUsbHidDeviceInfo& operator=(const CUsbHidDeviceInfo&) = default;

    void ReadFromHandle(HANDLE syncHandle);

    static bool IsVendorWithoutStrings(quint16 vendorId);

    QString m_Manufacturer;
    QString m_Product;
    QString m_Interface;
    QString m_SerialNumber;
    quint16 m_VendorId = 0;
    quint16 m_ProductId = 0;
    quint16 m_VersionNumber = 0;

private:
    void ReadStrings(HANDLE syncHandle);
};
