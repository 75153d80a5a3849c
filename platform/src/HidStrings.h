#pragma once

#include "HidInterface.h"

#include <cstdint>
#include <string>

namespace Platform {

// The strings that the HID class driver reports, taken from sysfs (UTF-8 there).
class HidStrings
{
public:
    static bool manufacturer(const HidInterface& hidInterface, std::string& text);
    // The interface's own string on a composite device when its iInterface is not 0,
    // otherwise the device's product string.
    static bool product(const HidInterface& hidInterface, std::string& text);
    static bool serialNumber(const HidInterface& hidInterface, std::string& text);
    // The string with that USB string index: the device's manufacturer, product or serial
    // string, or an interface string of the active configuration.
    static bool indexed(const HidInterface& hidInterface, unsigned index, std::string& text);

    // Writes text as NUL-terminated UTF-16LE (invalid UTF-8 becomes U+FFFD); false when it
    // does not fit in size bytes.
    static bool toUtf16(const std::string& text, void* buffer, size_t size);
};

} // namespace Platform
