/*
 * Declares the SetupAPI calls that list device interfaces and the records they fill. A caller gets
 * a set from SetupDiGetClassDevsA, walks it with SetupDiEnumDeviceInterfaces at MemberIndex 0, 1,
 * 2 and so on, asks SetupDiGetDeviceInterfaceDetailA for each interface's path, and releases the
 * set with SetupDiDestroyDeviceInfoList.
 */
#pragma once

// Linux stand-in for the SetupAPI device-interface listing: the present HID interfaces are the
// hidraw class devices of sysfs, listed in a stable order (bus, port path, configuration,
// interface). A device path is "<devroot>/hidrawN".

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINSETUPAPI

// Opaque; it is only passed back to the SetupDi calls and freed with SetupDiDestroyDeviceInfoList.
typedef PVOID HDEVINFO;

typedef struct _SP_DEVINFO_DATA
{
    DWORD cbSize;
    GUID ClassGuid;
    // Same type as DEVINST, so the value can be given to the cfgmgr32 tree calls such as
    // CM_Get_Parent.
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA
{
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A
{
    // With this 64-bit layout sizeof is 8 (a 4-byte cbSize plus one char, padded to 4-byte
    // alignment); DevicePath runs past the struct into the rest of the caller's buffer.
    DWORD cbSize;
    CHAR DevicePath[ANYSIZE_ARRAY];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define SPINT_ACTIVE 0x00000001u
#define SPINT_DEFAULT 0x00000002u
#define SPINT_REMOVED 0x00000004u

#define ERROR_NO_SUCH_DEVICE_INTERFACE ((DWORD)0xE0000225L)

WINSETUPAPI HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator,
                                                 HWND hwndParent, DWORD Flags);
WINSETUPAPI BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet,
                                                    PSP_DEVINFO_DATA DeviceInfoData,
                                                    const GUID* InterfaceClassGuid,
                                                    DWORD MemberIndex,
                                                    PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
WINSETUPAPI BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData);
WINSETUPAPI BOOL WINAPI SetupDiOpenDeviceInterfaceA(HDEVINFO DeviceInfoSet, PCSTR DevicePath,
                                                    DWORD OpenFlags,
                                                    PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
WINSETUPAPI BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

#ifdef __cplusplus
}
#endif
