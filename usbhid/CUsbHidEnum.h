#pragma once

#include "UsbHidFilter.h"
#include "UsbHidInterface.h"
#include "UsbHidWinApi.h"

#include <QList>

class CUsbHidManager;
class CUsbHidPipe;

// One enumeration: lists the present HID interfaces, opens them, keeps those that pass the
// filter, groups them into the manager's devices and orders the devices by the device tree.
class CUsbHidEnum
{
public:
    CUsbHidEnum() = default;
    virtual ~CUsbHidEnum() = default;

    int Enumerate(CUsbHidManager* manager, UsbHidFilter_t filter);
    bool ListInterfaces(QList<UsbHidInterface_t*>& list);
    bool Matches(CUsbHidPipe* pipe, const UsbHidFilter_t& filter);
    bool SortByDeviceTree(CUsbHidManager* manager);
    int FindDeviceIndex(CUsbHidManager* manager, quint32 deviceId);

private:
    void TakeInterface(CUsbHidManager* manager, const UsbHidInterface_t& hidInterface,
                       const UsbHidFilter_t& filter);
    bool AddToDevice(CUsbHidManager* manager, CUsbHidPipe* pipe);
    UsbHidInterface_t* ReadInterface(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* interfaceData);
    bool NextNodeInWalk(DEVINST* node);
};
