/*
 * Event codes carried in WM_DEVICECHANGE's wParam and the records its lParam points to; a receiver
 * reads DEV_BROADCAST_HDR first and treats the record as the interface record only when
 * dbch_devicetype is DBT_DEVTYP_DEVICEINTERFACE.
 */
#pragma once

// Device-change broadcast records and event codes, as Windows defines them.

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEQUERYREMOVE 0x8001u
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002u
#define DBT_DEVICEREMOVEPENDING 0x8003u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVICETYPESPECIFIC 0x8005u
#define DBT_DEVNODES_CHANGED 0x0007u

#define DBT_DEVTYP_OEM 0x00000000u
#define DBT_DEVTYP_VOLUME 0x00000002u
#define DBT_DEVTYP_PORT 0x00000003u
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005u
#define DBT_DEVTYP_HANDLE 0x00000006u

typedef struct _DEV_BROADCAST_HDR
{
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
} DEV_BROADCAST_HDR, *PDEV_BROADCAST_HDR;

typedef struct _DEV_BROADCAST_DEVICEINTERFACE_A
{
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    // One-element array standing for a NUL-terminated name that runs past the struct; the record's
    // full length is in dbcc_size.
    char dbcc_name[1];
} DEV_BROADCAST_DEVICEINTERFACE_A, *PDEV_BROADCAST_DEVICEINTERFACE_A;

#ifdef __cplusplus
}
#endif
