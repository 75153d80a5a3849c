/*
 * Builds the manager's device list in one pass. SetupDi lists the present HID interfaces with
 * their paths, and each path is opened as a pipe. Pipes that pass the filter are grouped by device
 * id into the manager's devices. The devices are then reordered to the order in which a pre-order
 * walk of the device tree meets them. The interface records are freed after the pass; a pipe
 * belongs to its device once added and is deleted at once otherwise.
 */
#include "CUsbHidEnum.h"

#include "CUsbHidDevice.h"
#include "CUsbHidDeviceInfo.h"
#include "CUsbHidManager.h"
#include "CUsbHidPipe.h"
#include "UsbHidLibraries.h"
#include "UsbHidResult.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Positions in the device and pipe lists are 8-bit.
const int MaximumListLength = 255;

// A device interface path is far below this; a larger answer is not trusted.
const DWORD MaximumDetailSize = 64 * 1024;

// detailSize must exceed the offset of DevicePath, which ReadInterface ensures. The path length is
// bounded by the block so a path lacking its terminator cannot be read past the buffer; e.g. a
// 100-byte block with the path at offset 4 yields at most 96 characters.
QString DetailPath(const SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize)
{
    const size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const size_t room = detailSize - pathOffset;
    return QString::fromLatin1(detail->DevicePath, int(strnlen(detail->DevicePath, room)));
}

} // namespace

// Fails only when the interface list cannot be opened; interfaces that fail to open or to match
// are skipped, so success may leave no devices.
int CUsbHidEnum::Enumerate(CUsbHidManager* manager, UsbHidFilter_t filter)
{
    QList<UsbHidInterface_t*> interfaces;
    if (!ListInterfaces(interfaces))
        return USBHID_ERROR_WAIT_FAILED;
    for (const UsbHidInterface_t* hidInterface : interfaces)
        TakeInterface(manager, *hidInterface, filter);
    qDeleteAll(interfaces);
    // Sorting runs once every device exists; its result is ignored, so a failed walk leaves the
    // devices in enumeration order.
    SortByDeviceTree(manager);
    return USBHID_OK;
}

// Short-circuit order matters: Matches reads info only from a pipe that opened, and the pipe is
// deleted unless AddToDevice took it.
void CUsbHidEnum::TakeInterface(CUsbHidManager* manager, const UsbHidInterface_t& hidInterface,
                                const UsbHidFilter_t& filter)
{
    auto* pipe = new CUsbHidPipe;
    const QByteArray path = hidInterface.Path.toLatin1();
    if (pipe->Open(path.constData(), hidInterface.DevInfoData) != USBHID_OK ||
        !Matches(pipe, filter) || !AddToDevice(manager, pipe))
        delete pipe;
}

// Matching interfaces beyond what 8-bit positions reach are left out.
bool CUsbHidEnum::AddToDevice(CUsbHidManager* manager, CUsbHidPipe* pipe)
{
    // Pipes with the same device id share one device; the first such pipe creates it and supplies
    // its info.
    CUsbHidDevice* device = manager->FindDevice(pipe);
    if (!device) {
        // At 255 devices a new device is refused, so AddDevice returns at most 254 and the quint8
        // cast below holds.
        if (manager->GetDeviceCount() >= MaximumListLength)
            return false;
        device = manager->GetDevice(quint8(manager->AddDevice()));
        pipe->GetDeviceInfo(&device->m_Info);
    } else if (device->GetPipeCount() >= MaximumListLength) {
        return false;
    }
    device->AddPipe(pipe);
    return true;
}

bool CUsbHidEnum::ListInterfaces(QList<UsbHidInterface_t*>& list)
{
    GUID hidGuid;
    HDEVINFO deviceList = OpenPresentHidInterfaces(&hidGuid);
    if (deviceList == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVICE_INTERFACE_DATA interfaceData;
    memset(&interfaceData, 0, sizeof(interfaceData));
    // SetupDi rejects the record unless cbSize is set before the first call.
    interfaceData.cbSize = sizeof(interfaceData);
    // Ends at the first index the call rejects; an interface that ReadInterface cannot read is
    // skipped without ending the loop.
    for (DWORD index = 0;
         LibSetupDiEnumDeviceInterfaces(deviceList, nullptr, &hidGuid, index, &interfaceData);
         ++index) {
        if (UsbHidInterface_t* hidInterface = ReadInterface(deviceList, &interfaceData))
            list.append(hidInterface);
    }
    // The list is destroyed only after every detail has been copied out, since the detail calls
    // need it.
    LibSetupDiDestroyDeviceInfoList(deviceList);
    return true;
}

// An interface whose detail cannot be read, or whose size answer is implausible, is skipped.
UsbHidInterface_t* CUsbHidEnum::ReadInterface(HDEVINFO list,
                                              SP_DEVICE_INTERFACE_DATA* interfaceData)
{
    SP_DEVINFO_DATA devInfoData;
    memset(&devInfoData, 0, sizeof(devInfoData));
    devInfoData.cbSize = sizeof(devInfoData);
    DWORD requiredSize = 0;
    // This call passes no buffer only to learn requiredSize; its expected failure is ignored.
    LibSetupDiGetDeviceInterfaceDetailA(list, interfaceData, nullptr, 0, &requiredSize,
                                        &devInfoData);
    const DWORD fixedSize = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    // A size no larger than the fixed header leaves no room for a path; e.g. a requiredSize of 4
    // is rejected.
    if (requiredSize <= fixedSize || requiredSize > MaximumDetailSize)
        return nullptr;
    // At least the whole struct is allocated, so writing cbSize and the declared DevicePath
    // element stays in bounds.
    const DWORD detailSize = qMax(requiredSize, DWORD(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)));
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(malloc(detailSize));
    if (!detail)
        return nullptr;
    memset(detail, 0, detailSize);
    // cbSize must hold the fixed struct size, not the buffer size.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    UsbHidInterface_t* hidInterface = nullptr;
    if (LibSetupDiGetDeviceInterfaceDetailA(list, interfaceData, detail, detailSize, nullptr,
                                            &devInfoData)) {
        hidInterface = new UsbHidInterface_t;
        hidInterface->Path = DetailPath(detail, detailSize);
        hidInterface->DevInfoData = devInfoData;
    }
    free(detail);
    return hidInterface;
}

// Empty strings and zero ids act as wildcards; every field that is set must equal the interface's
// value.
bool CUsbHidEnum::Matches(CUsbHidPipe* pipe, const UsbHidFilter_t& filter)
{
    CUsbHidDeviceInfo info;
    pipe->GetDeviceInfo(&info);
    if (!filter.Product.isEmpty() && filter.Product != info.m_Product)
        return false;
    if (!filter.Interface.isEmpty() && filter.Interface != info.m_Interface)
        return false;
    // No attribute of an interface answers to a non-negative Extra, so such a filter takes none.
    if (filter.Extra >= 0)
        return false;
    if (filter.VendorId != 0 && filter.VendorId != info.m_VendorId)
        return false;
    if (filter.ProductId != 0 && filter.ProductId != info.m_ProductId)
        return false;
    return true;
}

// A pre-order walk of the whole device tree; each device of the manager moves to the next
// position when its devnode is met.
bool CUsbHidEnum::SortByDeviceTree(CUsbHidManager* manager)
{
    // Starting from null locates the root devnode, so the walk covers the whole tree.
    DEVINST node = 0;
    if (LibCM_Locate_DevNodeA(&node, nullptr, 0) != CR_SUCCESS)
        return false;
    // Positions before nextPosition are already placed. A device met later sits at or after
    // nextPosition, so moving it shifts only unplaced devices, and devices never met keep their
    // relative order at the end.
    quint8 nextPosition = 0;
    do {
        const int index = FindDeviceIndex(manager, node);
        if (index >= 0) {
            manager->MoveDevice(quint8(index), nextPosition);
            ++nextPosition;
        }
    } while (NextNodeInWalk(&node));
    return true;
}

// Pre-order step: the first child, else the next sibling, else climb until an ancestor has a
// sibling; it returns false once climbing passes the root. E.g. from a leaf whose parent has no
// later sibling, it climbs to the grandparent and takes the grandparent's sibling.
bool CUsbHidEnum::NextNodeInWalk(DEVINST* node)
{
    DEVINST next = 0;
    if (LibCM_Get_Child(&next, *node, 0) == CR_SUCCESS) {
        *node = next;
        return true;
    }
    for (;;) {
        if (LibCM_Get_Sibling(&next, *node, 0) == CR_SUCCESS) {
            *node = next;
            return true;
        }
        if (LibCM_Get_Parent(&next, *node, 0) != CR_SUCCESS)
            return false;
        *node = next;
    }
}

// Linear search by id over the positions a quint8 reaches; it returns -1 when no device matches.
int CUsbHidEnum::FindDeviceIndex(CUsbHidManager* manager, quint32 deviceId)
{
    const int count = qMin(manager->GetDeviceCount(), MaximumListLength);
    for (int position = 0; position < count; ++position) {
        const CUsbHidDevice* device = manager->GetDevice(quint8(position));
        if (device && device->GetId() == deviceId)
            return position;
    }
    return -1;
}
