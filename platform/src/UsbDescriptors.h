#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// The string indices in a USB device's binary "descriptors" attribute: the device descriptor,
// then every configuration's descriptors, stepped through by bLength.
class UsbDescriptors
{
public:
    struct Interface
    {
        uint8_t configurationValue = 0;
        uint8_t number = 0;
        uint8_t alternateSetting = 0;
        uint8_t stringIndex = 0;
    };

    // false when the device descriptor is missing or a descriptor runs past the end.
    bool parse(const std::string& bytes);

    uint8_t manufacturerIndex() const { return m_manufacturer; }
    uint8_t productIndex() const { return m_product; }
    uint8_t serialIndex() const { return m_serial; }
    const std::vector<Interface>& interfaces() const { return m_interfaces; }
    // iInterface of alternate setting 0 of that interface; 0 when unknown.
    uint8_t interfaceStringIndex(uint8_t configurationValue, uint8_t number) const;
    // Interfaces of that configuration, counted once each.
    int interfaceCount(uint8_t configurationValue) const;

private:
    uint8_t m_manufacturer = 0;
    uint8_t m_product = 0;
    uint8_t m_serial = 0;
    std::vector<Interface> m_interfaces;
};

} // namespace Platform
