/*
 * Manages one HID interface over three handles: a synchronous one, opened first and used for
 * capabilities, input buffer counts and device details, and overlapped read and write handles with
 * their own OVERLAPPED blocks. Open builds all three or none. It records the path twice, so Close
 * can forget the current path while OnDeviceChange still knows which interface to reopen. Presence
 * means the path opens among the present HID interfaces and is flagged active, and the device id
 * groups interfaces by their devnode two levels up.
 */
#include "CUsbHid.h"

#include "CUsbHidDeviceInfo.h"
#include "UsbHidLibraries.h"
#include "UsbHidResult.h"

#include <cstring>

namespace {
// Tried in this order for each handle; the first count the driver accepts is kept.
const ULONG InputBufferCounts[] = {200, 128, 64};

HANDLE CreateTransferEvent()
{
    // Manual-reset and signalled, so that a transfer that was never started reads as done.
    return CreateEventA(nullptr, TRUE, TRUE, nullptr);
}
} // namespace

CUsbHid::CUsbHid()
{
    memset(&m_ReadOverlapped, 0, sizeof(m_ReadOverlapped));
    memset(&m_WriteOverlapped, 0, sizeof(m_WriteOverlapped));
    memset(&m_Caps, 0, sizeof(m_Caps));
    memset(&m_DevInfoData, 0, sizeof(m_DevInfoData));
    m_ReadOverlapped.hEvent = CreateTransferEvent();
    m_WriteOverlapped.hEvent = CreateTransferEvent();
    // Takes a reference on the bound HID functions; the destructor's FreeHidLibraries releases it.
    LoadHidLibraries();
}

CUsbHid::~CUsbHid()
{
    Close();
    if (m_ReadOverlapped.hEvent)
        CloseHandle(m_ReadOverlapped.hEvent);
    if (m_WriteOverlapped.hEvent)
        CloseHandle(m_WriteOverlapped.hEvent);
    FreeHidLibraries();
}

int CUsbHid::Open(const char* path, SP_DEVINFO_DATA devInfoData)
{
    // Opening an open interface would lose its handles; it stays as it is.
    if (IsOpen() || !path)
        return USBHID_ERROR_OPEN_FAILED;
    HANDLE syncHandle = OpenSync(path);
    if (syncHandle == INVALID_HANDLE_VALUE)
        return USBHID_ERROR_OPEN_FAILED;
    Sleep(0);
    // On a failed query the capabilities stay zeroed and Open goes on.
    ReadCaps(syncHandle);
    if (!OpenOverlapped(path)) {
        // Nothing has been stored yet, so closing the synchronous handle leaves the object closed.
        CloseHandle(syncHandle);
        return USBHID_ERROR_OPEN_FAILED;
    }
    // State is stored only once every handle is open; m_SavedPath outlives Close for reopening.
    m_Path = QString::fromLatin1(path);
    m_SavedPath = m_Path;
    m_SyncHandle = syncHandle;
    m_DevInfoData = devInfoData;
    RaiseInputBufferCount();
    return USBHID_OK;
}

int CUsbHid::Close()
{
    if (!IsOpen())
        return USBHID_ERROR_NOT_OPEN;
    // m_SavedPath, m_DevInfoData and m_Caps are left as they were.
    CloseValidHandle(m_SyncHandle);
    if (m_ReadHandle != INVALID_HANDLE_VALUE)
        CloseReadHandle(m_ReadHandle);
    m_ReadHandle = INVALID_HANDLE_VALUE;
    CloseValidHandle(m_WriteHandle);
    // With the path cleared, CheckPresent on a closed interface reports USBHID_DEVICE_GONE.
    m_Path.clear();
    return USBHID_OK;
}

bool CUsbHid::IsOpen() const
{
    return m_SyncHandle != INVALID_HANDLE_VALUE;
}

int CUsbHid::CheckPresent()
{
    return IsInterfacePresent(m_Path.toLatin1().constData());
}

int CUsbHid::IsInterfacePresent(const char* path)
{
    if (!path || !*path)
        return USBHID_DEVICE_GONE;
    GUID hidGuid;
    HDEVINFO list = OpenPresentHidInterfaces(&hidGuid);
    if (list == INVALID_HANDLE_VALUE)
        return USBHID_DEVICE_GONE;
    SP_DEVICE_INTERFACE_DATA interfaceData;
    memset(&interfaceData, 0, sizeof(interfaceData));
    interfaceData.cbSize = sizeof(interfaceData);
    // USBHID_OK needs both the open by path and the active flag.
    const bool present = LibSetupDiOpenDeviceInterfaceA(list, path, 0, &interfaceData) &&
                         (interfaceData.Flags & SPINT_ACTIVE);
    LibSetupDiDestroyDeviceInfoList(list);
    return present ? USBHID_OK : USBHID_DEVICE_GONE;
}

// Interfaces whose devnode two levels up is the same belong to one device. When the tree cannot
// be climbed the interface's own devnode stands in, so that it is not grouped with strangers.
DEVINST CUsbHid::GetDeviceId() const
{
    DEVINST grandparent = 0;
    if (CM_Get_Grandparent(&grandparent, m_DevInfoData.DevInst) != CR_SUCCESS)
        return m_DevInfoData.DevInst;
    return grandparent;
}

int CUsbHid::OnDeviceChange(DWORD event)
{
    // For any event but arrival, a still-present interface is left alone and a gone one is closed
    // if open.
    if (event != DBT_DEVICEARRIVAL) {
        if (CheckPresent() == USBHID_OK)
            return USBHID_NO_CHANGE;
        if (!IsOpen())
            return USBHID_ERROR_NOT_OPEN;
        Close();
        return USBHID_DEVICE_GONE;
    }
    if (IsOpen())
        return USBHID_NO_CHANGE;
    // Kept in a local copy because Open reassigns m_SavedPath from the pointer it is given.
    const QByteArray savedPath = m_SavedPath.toLatin1();
    if (IsInterfacePresent(savedPath.constData()) != USBHID_OK)
        return USBHID_OTHER_DEVICE;
    const int result = Open(savedPath.constData(), m_DevInfoData);
    return result == USBHID_OK ? USBHID_DEVICE_REOPENED : result;
}

void CUsbHid::GetDeviceInfo(CUsbHidDeviceInfo* info) const
{
    if (info)
        info->ReadFromHandle(m_SyncHandle);
}

bool CUsbHid::ReadCaps(HANDLE syncHandle)
{
    memset(&m_Caps, 0, sizeof(m_Caps));
    PHIDP_PREPARSED_DATA preparsedData = nullptr;
    if (LibHidD_GetPreparsedData(syncHandle, &preparsedData) && preparsedData) {
        if (LibHidP_GetCaps(preparsedData, &m_Caps) != HIDP_STATUS_SUCCESS)
            memset(&m_Caps, 0, sizeof(m_Caps));
        LibHidD_FreePreparsedData(preparsedData);
    }
    return true;
}

HANDLE CUsbHid::OpenSync(const char* path)
{
    HANDLE handle =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    // Falls back to a handle with no read or write access, which Open still accepts for the
    // queries.
    if (handle == INVALID_HANDLE_VALUE)
        handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    return handle;
}

bool CUsbHid::OpenOverlapped(const char* path)
{
    m_ReadHandle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (m_ReadHandle == INVALID_HANDLE_VALUE)
        return false;
    m_WriteHandle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (m_WriteHandle == INVALID_HANDLE_VALUE) {
        // No half-open pair is kept: the read handle is closed and reset before returning.
        CloseValidHandle(m_ReadHandle);
        return false;
    }
    return true;
}

void CUsbHid::CloseReadHandle(HANDLE readHandle)
{
    CloseHandle(readHandle);
}

// The HID class driver keeps the input queue per open handle: the read handle, which the read
// thread drains, needs the larger queue as much as the synchronous one.
void CUsbHid::RaiseInputBufferCount()
{
    for (HANDLE handle : {m_SyncHandle, m_ReadHandle}) {
        for (ULONG count : InputBufferCounts) {
            if (LibHidD_SetNumInputBuffers(handle, count))
                break;
        }
    }
}

void CUsbHid::CloseValidHandle(HANDLE& handle)
{
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    // Resetting the handle makes a second call do nothing.
    handle = INVALID_HANDLE_VALUE;
}
