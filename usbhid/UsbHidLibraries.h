#pragma once

#include "UsbHidWinApi.h"

// Run-time binding of hid.dll, cfgmgr32.dll and setupapi.dll: one process-wide binding with a
// reference count. Every taker calls LoadHidLibraries once and FreeHidLibraries once. Takes and
// releases happen in one thread (the GUI thread).
bool LoadHidLibraries();
void FreeHidLibraries();
bool IsHidLibrariesLoaded();

// Thin functions over the bound ones. Each passes the bound function's result back unchanged;
// while the binding is missing each fails with the platform's failure value and calls nothing.
BOOLEAN LibHidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
void LibHidD_GetHidGuid(LPGUID guid);
BOOLEAN LibHidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData);
NTSTATUS LibHidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS caps);
BOOLEAN LibHidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData);
BOOLEAN LibHidD_GetNumInputBuffers(HANDLE device, PULONG numberBuffers);
BOOLEAN LibHidD_SetNumInputBuffers(HANDLE device, ULONG numberBuffers);
BOOLEAN LibHidD_GetFeature(HANDLE device, PVOID buffer, ULONG bufferLength);
BOOLEAN LibHidD_SetFeature(HANDLE device, PVOID buffer, ULONG bufferLength);

// The four string functions turn the driver's UTF-16 text into 8-bit text in place: the low
// byte of every unit, up to the first unit whose low byte is 0, then a 0 byte. A failed request
// leaves empty text. Characters above U+00FF lose their high byte.
BOOLEAN LibHidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG bufferLength);
BOOLEAN LibHidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bufferLength);
BOOLEAN LibHidD_GetIndexedString(HANDLE device, ULONG stringIndex, PVOID buffer,
                                 ULONG bufferLength);
BOOLEAN LibHidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength);

CONFIGRET LibCM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags);
CONFIGRET LibCM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags);
CONFIGRET LibCM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags);
CONFIGRET LibCM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags);

// The devnode two levels above devInst. When either parent request fails the result is 0 and
// the failing request's code is returned.
CONFIGRET CM_Get_Grandparent(PDEVINST grandparent, DEVINST devInst);

// The list of the present HID interfaces, and the HID class into hidGuid;
// INVALID_HANDLE_VALUE when it cannot be had. The caller destroys the list.
HDEVINFO OpenPresentHidInterfaces(GUID* hidGuid);

BOOL LibSetupDiOpenDeviceInterfaceA(HDEVINFO deviceInfoSet, PCSTR devicePath, DWORD openFlags,
                                    PSP_DEVICE_INTERFACE_DATA interfaceData);
BOOL LibSetupDiGetDeviceInterfaceDetailA(HDEVINFO deviceInfoSet,
                                         PSP_DEVICE_INTERFACE_DATA interfaceData,
                                         PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                         DWORD detailSize, PDWORD requiredSize,
                                         PSP_DEVINFO_DATA devInfoData);
HDEVINFO LibSetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);
BOOL LibSetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA devInfoData,
                                    const GUID* interfaceClassGuid, DWORD memberIndex,
                                    PSP_DEVICE_INTERFACE_DATA interfaceData);
BOOL LibSetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet);

// The narrowing step on its own, for a buffer that holds UTF-16 text.
void NarrowHidString(PVOID buffer, ULONG bufferLength);
