#pragma once

#include "HidInterface.h"
#include "KernelObject.h"

#include <vector>

namespace Platform {

// A SetupDi device information set: a snapshot of HID interfaces. Guarded by its own use:
// SetupAPI sets are not meant to be shared between threads, and this one is not either.
class DeviceInfoSet : public KernelObject
{
public:
    DeviceInfoSet() : KernelObject(Kind::DeviceInfoSet) {}

    std::vector<HidInterface> interfaces;
};

} // namespace Platform
