#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace Platform {

// What the capability query needs from a HID report descriptor. Lengths count the report-id
// byte, as Windows does, and are 0 when there is no report of that kind.
struct ReportCapabilities
{
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t inputLength = 0;
    uint16_t outputLength = 0;
    uint16_t featureLength = 0;
    uint16_t collectionCount = 0;
    uint16_t topLevelCollectionCount = 0;
    bool numbered = false;
    // Some top-level collection is a Generic Desktop keyboard or mouse, which Windows opens
    // for itself: nobody else may read or write it.
    bool keyboardOrMouse = false;
};

// Walks the items of a report descriptor (short and long items, Push/Pop, Report ID) and sums
// the report sizes per kind, top-level collection and report id, as Windows sizes each
// collection. One hidraw node carries every top-level collection of its interface, so the
// lengths are the largest over all of them; usage page and usage are those of the first
// top-level collection.
class ReportDescriptor
{
public:
    // false for a malformed descriptor: an item running past the end, Pop without Push, too
    // deep a stack, an unbalanced End Collection, report id 0, or a report over 65534 bytes.
    static bool parse(const uint8_t* data, size_t size, ReportCapabilities& caps);
};

} // namespace Platform
