/*
 * Walks a USB device's binary descriptor blob and keeps the string indices found in it. parse
 * first checks the device descriptor and keeps its three string indices. It then steps from
 * descriptor to descriptor by each one's length byte, tagging every interface descriptor with the
 * configuration value seen last. The two lookups answer questions from that collected interface
 * list.
 */
#include "UsbDescriptors.h"

#include <set>

namespace Platform {

namespace {
// Descriptor type codes from the USB standard: device, configuration and interface.
constexpr uint8_t DeviceType = 0x01;
constexpr uint8_t ConfigurationType = 0x02;
constexpr uint8_t InterfaceType = 0x04;
// Minimum sizes from the USB standard; shorter descriptors of the configuration and interface
// types are stepped over unread.
constexpr size_t DeviceLength = 18;
constexpr size_t ConfigurationLength = 9;
constexpr size_t InterfaceLength = 9;
} // namespace

bool UsbDescriptors::parse(const std::string& bytes)
{
    m_interfaces.clear();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    // The first descriptor's length byte must cover the whole device descriptor, and its type byte
    // must say device.
    if (size < DeviceLength || data[0] < DeviceLength || data[1] != DeviceType)
        return false;
    // Offsets 14, 15 and 16 of the device descriptor hold iManufacturer, iProduct and
    // iSerialNumber.
    m_manufacturer = data[14];
    m_product = data[15];
    m_serial = data[16];
    uint8_t configurationValue = 0;
    // The walk starts after the device descriptor's own declared length, which may be more than
    // 18.
    size_t pos = data[0];
    while (pos < size) {
        const size_t length = data[pos];
        // A length under 2 cannot hold its type byte and a 0 would never advance; a length that
        // runs past the end fails the parse.
        if (length < 2 || length > size - pos)
            return false;
        const uint8_t type = data[pos + 1];
        if (type == ConfigurationType && length >= ConfigurationLength) {
            // Offset 5 is bConfigurationValue; every interface descriptor that follows belongs to
            // this configuration until the next one.
            configurationValue = data[pos + 5];
        } else if (type == InterfaceType && length >= InterfaceLength) {
            Interface entry;
            entry.configurationValue = configurationValue;
            // Offsets 2, 3 and 8 of an interface descriptor are bInterfaceNumber,
            // bAlternateSetting and iInterface.
            entry.number = data[pos + 2];
            entry.alternateSetting = data[pos + 3];
            entry.stringIndex = data[pos + 8];
            m_interfaces.push_back(entry);
        }
        pos += length;
    }
    return true;
}

uint8_t UsbDescriptors::interfaceStringIndex(uint8_t configurationValue, uint8_t number) const
{
    for (const Interface& entry : m_interfaces) {
        if (entry.configurationValue == configurationValue && entry.number == number &&
            entry.alternateSetting == 0)
            return entry.stringIndex;
    }
    return 0;
}

int UsbDescriptors::interfaceCount(uint8_t configurationValue) const
{
    // A set counts each interface number once: interface 0 with alternate settings 0 and 1, plus
    // interface 1, gives 2.
    std::set<uint8_t> numbers;
    for (const Interface& entry : m_interfaces) {
        if (entry.configurationValue == configurationValue)
            numbers.insert(entry.number);
    }
    return int(numbers.size());
}

} // namespace Platform
