/*
 * Owns the devices of the last enumeration in a list addressed by quint8 positions, together with
 * the filter and the device-change registration. Enumerate empties the list and lets CUsbHidEnum
 * refill it through AddDevice, FindDevice and MoveDevice. Claiming and removal then work on that
 * list by position. Device-change messages reach the pipes only while a registration exists.
 */
#include "CUsbHidManager.h"

#include "CUsbHidDevice.h"
#include "CUsbHidEnum.h"
#include "CUsbHidPipe.h"
#include "UsbHidLibraries.h"
#include "UsbHidResult.h"

#include <cstring>

namespace {
// Modes for ClaimDevices: ClaimOnly skips devices that fail to claim, DropUnclaimable deletes
// them, and KeepOnlyClaimed deletes them and also every device after the one that reaches the
// count.
enum ClaimMode
{
    ClaimOnly = 0,
    DropUnclaimable = 1,
    KeepOnlyClaimed = 2,
};

// Positions are 8-bit; no operation reaches a device beyond them.
const int ReachablePositions = 256;
} // namespace

CUsbHidManager::CUsbHidManager()
{
    LoadHidLibraries();
}

CUsbHidManager::~CUsbHidManager()
{
    UnregisterNotification();
    // Devices are deleted before FreeHidLibraries, the reverse of the loading in the constructor.
    RemoveAllDevices();
    FreeHidLibraries();
}

void CUsbHidManager::SetFilter(quint16 vendorId, quint16 productId, const QString& product,
                               const QString& interfaceString, int extra)
{
    m_Filter.VendorId = vendorId;
    m_Filter.ProductId = productId;
    m_Filter.Product = product;
    m_Filter.Interface = interfaceString;
    // Only the low byte of extra counts, read as signed: 255 and -1 both give -1, 128 gives -128,
    // and 0x17F gives 127. Matches takes no interface when the result is non-negative.
    m_Filter.Extra = qint8(quint8(extra & 0xFF));
}

int CUsbHidManager::Enumerate()
{
    // Old devices are deleted first, so pointers from earlier GetDevice calls must not be used
    // afterwards.
    RemoveAllDevices();
    CUsbHidEnum enumeration;
    return enumeration.Enumerate(this, m_Filter);
}

int CUsbHidManager::GetDeviceCount() const
{
    return int(m_Devices.size());
}

CUsbHidDevice* CUsbHidManager::GetDevice(quint8 position) const
{
    return position < m_Devices.size() ? m_Devices.at(position) : nullptr;
}

int CUsbHidManager::AddDevice()
{
    // The manager owns the new device; the returned index is its position.
    m_Devices.append(new CUsbHidDevice);
    return int(m_Devices.size()) - 1;
}

CUsbHidDevice* CUsbHidManager::FindDevice(CUsbHidPipe* pipe) const
{
    // The search covers every device, not just the 8-bit positions, and the first device with an
    // equal id wins.
    const quint32 id = pipe->GetDeviceId();
    for (CUsbHidDevice* device : m_Devices) {
        if (device->GetId() == id)
            return device;
    }
    return nullptr;
}

bool CUsbHidManager::MoveDevice(quint8 from, quint8 to)
{
    // Both ends must be in range; QList::move shifts the devices between them by one.
    if (from >= m_Devices.size() || to >= m_Devices.size())
        return false;
    m_Devices.move(from, to);
    return true;
}

bool CUsbHidManager::RemoveDevice(quint8 position)
{
    if (position >= m_Devices.size())
        return false;
    delete m_Devices.takeAt(position);
    return true;
}

void CUsbHidManager::RemoveAllDevices()
{
    while (!m_Devices.isEmpty())
        RemoveDevice(0);
}

// Returns -1 when no device is at the position, 1 when it is claimed elsewhere, and 0 otherwise.
int CUsbHidManager::IsClaimedElsewhere(quint8 position) const
{
    const CUsbHidDevice* device = GetDevice(position);
    if (!device)
        return -1;
    return device->IsClaimedElsewhere() ? 1 : 0;
}

int CUsbHidManager::RemoveClaimedElsewhere()
{
    int removed = 0;
    int position = 0;
    // The position advances only when nothing was removed, because a removal shifts the next
    // device into the current position; the bound is recomputed as the list shrinks.
    while (position < qMin(GetDeviceCount(), ReachablePositions)) {
        if (IsClaimedElsewhere(quint8(position)) == 1) {
            RemoveDevice(quint8(position));
            ++removed;
        } else {
            ++position;
        }
    }
    return removed;
}

int CUsbHidManager::ClaimDevices(int count, int mode)
{
    // -1 means every device; e.g. with 3 devices the count becomes 3. A count of 0, or one above
    // the list size, is never reached, so every device is tried and the number claimed is
    // returned.
    if (count == -1)
        count = GetDeviceCount();
    if (m_Devices.isEmpty())
        return 0;
    int claimed = 0;
    int position = 0;
    while (position < qMin(GetDeviceCount(), ReachablePositions)) {
        // E.g. 4 devices, count 2, KeepOnlyClaimed, device 1 fails: it is removed, the next device
        // claims at position 1, and every device after that position is deleted, leaving two.
        if (m_Devices.at(position)->Claim(true)) {
            ++claimed;
            if (claimed == count) {
                if (mode == KeepOnlyClaimed)
                    RemoveDevicesAfter(quint8(position));
                return count;
            }
            ++position;
        } else if (mode == DropUnclaimable || mode == KeepOnlyClaimed) {
            RemoveDevice(quint8(position));
        } else {
            ++position;
        }
    }
    return claimed;
}

void CUsbHidManager::RemoveDevicesAfter(quint8 position)
{
    // Keeps positions 0 through position; e.g. position 1 leaves two devices.
    while (GetDeviceCount() > position + 1)
        delete m_Devices.takeLast();
}

int CUsbHidManager::RegisterNotification(HWND window)
{
    // A second registration is refused rather than replacing the first.
    if (m_Notification)
        return USBHID_ERROR_ALREADY_REGISTERED;
    if (!window)
        return USBHID_ERROR_NO_WINDOW;
    m_Window = window;
    DEV_BROADCAST_DEVICEINTERFACE_A filter;
    memset(&filter, 0, sizeof(filter));
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    LibHidD_GetHidGuid(&filter.dbcc_classguid);
    m_Notification = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return m_Notification ? USBHID_OK : USBHID_ERROR_REGISTER_FAILED;
}

int CUsbHidManager::UnregisterNotification()
{
    if (!m_Notification)
        return USBHID_ERROR_NOT_REGISTERED;
    if (!UnregisterDeviceNotification(m_Notification))
        return USBHID_ERROR_UNREGISTER_FAILED;
    // The handle is kept when unregistering fails, so a later call can retry.
    m_Notification = nullptr;
    return USBHID_OK;
}

int CUsbHidManager::OnDeviceChange(DWORD event, const DEV_BROADCAST_HDR* data)
{
    if (!m_Notification)
        return USBHID_ERROR_NOT_REGISTERED;
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
        return USBHID_EVENT_NOT_HANDLED;
    if (!data || data->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return USBHID_NO_CHANGE;
    // With no devices, any change concerns some other device.
    if (m_Devices.isEmpty())
        return USBHID_OTHER_DEVICE;
    return PassDeviceChange(event);
}

// Every interface tests its own presence; the path in the message is not looked at.
int CUsbHidManager::PassDeviceChange(DWORD event)
{
    bool otherDevice = false;
    bool changed = false;
    for (CUsbHidDevice* device : m_Devices) {
        for (int position = 0; position < qMin(device->GetPipeCount(), ReachablePositions);
             ++position) {
            const int result = device->GetPipe(quint8(position))->OnDeviceChange(event);
            // Any pipe reporting another device outweighs changes; otherwise a reopened or gone
            // pipe makes the result a change.
            otherDevice = otherDevice || result == USBHID_OTHER_DEVICE;
            changed = changed || result == USBHID_DEVICE_REOPENED || result == USBHID_DEVICE_GONE;
        }
    }
    if (otherDevice)
        return USBHID_OTHER_DEVICE;
    return changed ? USBHID_DEVICE_CHANGED : USBHID_NO_CHANGE;
}
