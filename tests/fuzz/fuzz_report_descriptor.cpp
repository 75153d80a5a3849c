// A HID report descriptor as the kernel hands it over in report_descriptor:
// any bytes, parsed into the capabilities that HidP_GetCaps reports.
#include "ReportDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Platform::ReportCapabilities caps;
    if (!Platform::ReportDescriptor::parse(data, size, caps)) {
        return 0;
    }
    if (caps.topLevelCollectionCount > caps.collectionCount) {
        std::abort();
    }
    return 0;
}
