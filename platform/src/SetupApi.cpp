// SetupAPI device-interface listing (setupapi.dll), for the HID interface class.

#include <setupapi.h>

#include <hidsdi.h>

#include "DevNodeTree.h"
#include "DeviceInfoSet.h"
#include "HandleTable.h"
#include "LastError.h"

#include <cstddef>
#include <cstring>

using namespace Platform;

namespace {

// {745A17A0-74D3-11D0-B6FE-00A0C90F57DA}, the HIDClass setup class.
constexpr GUID HidClassGuid = {
    0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

GUID hidInterfaceGuid()
{
    GUID guid;
    // Every HID interface check compares against the GUID that HidD_GetHidGuid returns.
    HidD_GetHidGuid(&guid);
    return guid;
}

bool sameGuid(const GUID& a, const GUID& b)
{
    // Compares all bytes of the two GUIDs; GUID has no padding between its fields.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::shared_ptr<DeviceInfoSet> findSet(HDEVINFO handle)
{
    return HandleTable::findAs<DeviceInfoSet>(handle, KernelObject::Kind::DeviceInfoSet);
}

void fillInterfaceData(SP_DEVICE_INTERFACE_DATA& data, size_t number)
{
    data.InterfaceClassGuid = hidInterfaceGuid();
    data.Flags = SPINT_ACTIVE;
    // Reserved holds the member number plus one, so a zeroed or foreign record (Reserved 0) maps
    // to no entry in entryFor.
    data.Reserved = ULONG_PTR(number + 1);
}

void fillDevInfoData(SP_DEVINFO_DATA& data, const HidInterface& hidInterface)
{
    data.ClassGuid = HidClassGuid;
    // DevInst is the DevNodeTree id of the HID directory, the same value
    // SetupDiEnumDeviceInterfaces filters on.
    data.DevInst = DevNodeTree::idFor(hidInterface.hidDirectory);
    data.Reserved = 0;
}

// The set's entry that an interface record refers to; null when it refers to none.
const HidInterface* entryFor(const DeviceInfoSet& set, const SP_DEVICE_INTERFACE_DATA* data)
{
    // Reserved 1 refers to entry 0; a wrong cbSize also rejects the record.
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0)
        return nullptr;
    return set.entry(size_t(data->Reserved - 1));
}

} // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR, HWND, DWORD Flags)
{
    // A null class GUID is accepted only with DIGCF_ALLCLASSES. That flag also stops the || below
    // before sameGuid could dereference null.
    if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES))
        return failWith<HDEVINFO>(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    const bool wantsHid = (Flags & DIGCF_ALLCLASSES) || sameGuid(*ClassGuid, hidInterfaceGuid());
    // Only interfaces are modelled, and only present ones exist in sysfs.
    auto set = std::make_shared<DeviceInfoSet>((Flags & DIGCF_DEVICEINTERFACE) && wantsHid);
    SetLastError(ERROR_SUCCESS);
    return HandleTable::insert(set);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    auto set = findSet(DeviceInfoSet);
    if (!set)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!InterfaceClassGuid || !DeviceInterfaceData)
        return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return failWith<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return failWith<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    // A non-HID class is no error here: it simply has no members, so the first call ends the
    // caller's enumeration.
    if (!sameGuid(*InterfaceClassGuid, hidInterfaceGuid()))
        return failWith<BOOL>(ERROR_NO_MORE_ITEMS, FALSE);
    // Members, optionally only those of one device, counted from 0.
    DWORD seen = 0;
    size_t number = 0;
    // Position walks the set until member returns null; the number as left by member is what goes
    // into the record.
    for (size_t position = 0; const HidInterface* entry = set->member(position, number);
         ++position) {
        // With DeviceInfoData given, members of other devices are skipped and do not count toward
        // MemberIndex.
        if (DeviceInfoData && DevNodeTree::idFor(entry->hidDirectory) != DeviceInfoData->DevInst)
            continue;
        // MemberIndex counts matching members only: with MemberIndex 2, the third member that
        // passes the device filter is returned.
        if (seen++ == MemberIndex) {
            fillInterfaceData(*DeviceInterfaceData, number);
            return TRUE;
        }
    }
    return failWith<BOOL>(ERROR_NO_MORE_ITEMS, FALSE);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData)
{
    auto set = findSet(DeviceInfoSet);
    if (!set)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    const HidInterface* entry = entryFor(*set, DeviceInterfaceData);
    if (!entry)
        return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return failWith<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    const size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    // Fixed header, path and its NUL: with DevicePath at offset 4, a 40-character path needs 45
    // bytes.
    const size_t required = pathOffset + entry->devicePath.size() + 1;
    if (RequiredSize)
        *RequiredSize = DWORD(required);
    // Size query: a null buffer with size 0 reports the required size and the device data, then
    // fails with ERROR_INSUFFICIENT_BUFFER.
    if (!DeviceInterfaceDetailData) {
        if (DeviceInterfaceDetailDataSize != 0)
            return failWith<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
        if (DeviceInfoData)
            fillDevInfoData(*DeviceInfoData, *entry);
        return failWith<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    // cbSize must be the fixed structure's size, not the buffer's, and the buffer must hold at
    // least that structure.
    if (DeviceInterfaceDetailDataSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ||
        DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return failWith<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    // Device data is filled before the size check, so it is set even when the path does not fit.
    if (DeviceInfoData)
        fillDevInfoData(*DeviceInfoData, *entry);
    if (DeviceInterfaceDetailDataSize < required)
        return failWith<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    // Copies the NUL too; the size check above already covers it.
    std::memcpy(DeviceInterfaceDetailData->DevicePath, entry->devicePath.c_str(),
                entry->devicePath.size() + 1);
    return TRUE;
}

BOOL WINAPI SetupDiOpenDeviceInterfaceA(HDEVINFO DeviceInfoSet, PCSTR DevicePath, DWORD OpenFlags,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    auto set = findSet(DeviceInfoSet);
    if (!set)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!DevicePath || (OpenFlags & ~DWORD(1))) // DIODI_NO_ADD is the only flag
        return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (DeviceInterfaceData && DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return failWith<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    // Presence is all this asks: the interface's node and HID device, nothing above them.
    HidInterface found;
    if (!HidInterface::locateNode(DevicePath, found))
        return failWith<BOOL>(ERROR_NO_SUCH_DEVICE_INTERFACE, FALSE);
    // add gives the interface's member number in this set; the record carries it so that detail
    // calls find the entry again.
    const size_t number = set->add(found);
    if (DeviceInterfaceData)
        fillInterfaceData(*DeviceInterfaceData, number);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    // A handle that is not in the table as a device info set fails.
    if (!HandleTable::remove(DeviceInfoSet, KernelObject::Kind::DeviceInfoSet))
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

} // extern "C"
