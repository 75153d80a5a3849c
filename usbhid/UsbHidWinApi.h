#pragma once

// The Windows API as the transport sees it. On Windows these are the SDK's headers; elsewhere
// the platform target provides headers of the same names with the same declarations.

#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

extern "C" {
#include <hidsdi.h>

#include <hidpi.h>
}
