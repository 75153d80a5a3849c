// Named mutexes and device-change registration.

#include <windows.h>

#include <dbt.h>

#include "HandleTable.h"
#include "LastError.h"
#include "NamedMutex.h"

#include <cstddef>

using namespace Platform;

namespace {

// Holds no state beyond its kind: it exists so a registration has a handle that
// UnregisterDeviceNotification can remove.
class Notification : public KernelObject
{
public:
    Notification() : KernelObject(Kind::Notification) {}
};

// A device-interface filter must reach at least its name field, a handle filter needs only the
// header, and every other device type is refused.
bool isValidFilter(const DEV_BROADCAST_HDR* filter)
{
    if (filter->dbch_size < sizeof(DEV_BROADCAST_HDR))
        return false;
    if (filter->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
        return filter->dbch_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    return filter->dbch_devicetype == DBT_DEVTYP_HANDLE;
}

} // namespace

extern "C" {

// The initial-owner flag is ignored. On success the last error tells whether the name already
// existed, so callers read it after a non-null handle.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR lpName)
{
    bool alreadyExisted = false;
    DWORD error = ERROR_SUCCESS;
    auto mutex = NamedMutex::open(lpName, alreadyExisted, error);
    if (!mutex)
        return failWith<HANDLE>(error, nullptr);
    HANDLE handle = HandleTable::insert(mutex);
    SetLastError(alreadyExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter,
                                              DWORD Flags)
{
    // DEVICE_NOTIFY_ALL_INTERFACE_CLASSES is masked off, so it may join either recipient kind; any
    // other bit makes the kind invalid.
    const DWORD recipientKind = Flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES;
    if (recipientKind != DEVICE_NOTIFY_WINDOW_HANDLE &&
        recipientKind != DEVICE_NOTIFY_SERVICE_HANDLE)
        return failWith<HDEVNOTIFY>(ERROR_INVALID_FLAGS, nullptr);
    if (!hRecipient)
        return failWith<HDEVNOTIFY>(recipientKind == DEVICE_NOTIFY_WINDOW_HANDLE
                                        ? ERROR_INVALID_WINDOW_HANDLE
                                        : ERROR_INVALID_HANDLE,
                                    nullptr);
    // Only the filter's form is checked before a handle is returned.
    if (!NotificationFilter ||
        !isValidFilter(static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter)))
        return failWith<HDEVNOTIFY>(ERROR_INVALID_DATA, nullptr);
    SetLastError(ERROR_SUCCESS);
    return HandleTable::insert(std::make_shared<Notification>());
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    if (!HandleTable::remove(Handle, KernelObject::Kind::Notification))
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

} // extern "C"
