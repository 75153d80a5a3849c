#pragma once

#include "UsbHidWinApi.h"

#include <QString>

// One HID interface found by an enumeration.
struct UsbHidInterface_t
{
    QString Path;
    SP_DEVINFO_DATA DevInfoData;
};
