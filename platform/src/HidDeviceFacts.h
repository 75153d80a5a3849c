#pragma once

#include "HidInterface.h"
#include "ReportDescriptor.h"
#include "UsbDescriptors.h"

#include <memory>

namespace Platform {

// What a HID device tells once and keeps while it exists, read on first use: the
// capabilities from its report descriptor and its USB device's descriptors and active
// configuration (as the HID class driver and the USB stack learn them when the device
// starts). Kept per HID device directory, whose name the kernel never gives to another
// device, so an opening, listing or string query after the first reads none of it again.
class HidDeviceFacts
{
public:
    static std::shared_ptr<const HidDeviceFacts> of(const HidInterface& hidInterface);

    bool hasCapabilities = false;
    ReportCapabilities capabilities;
    // USB devices only.
    bool hasDescriptors = false;
    UsbDescriptors descriptors;
    unsigned activeConfiguration = 0;

private:
    void read(const HidInterface& hidInterface);
};

} // namespace Platform
