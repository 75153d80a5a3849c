#pragma once

#include "ReportDescriptor.h"

#include <hidpi.h>

namespace Platform {

// Hands out and checks the opaque PHIDP_PREPARSED_DATA values: a value is valid from
// HidD_GetPreparsedData until HidD_FreePreparsedData.
class PreparsedData
{
public:
    static PHIDP_PREPARSED_DATA create(const ReportCapabilities& caps);
    static bool find(PHIDP_PREPARSED_DATA data, ReportCapabilities& caps);
    static bool release(PHIDP_PREPARSED_DATA data);
};

} // namespace Platform

struct _HIDP_PREPARSED_DATA
{
    Platform::ReportCapabilities caps;
};
