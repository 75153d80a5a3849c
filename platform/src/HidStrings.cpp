/*
 * Answers the HID class driver's string queries from sysfs. Manufacturer and serial come from the
 * USB device directory, or from the HID device's uevent when the device is not on USB. The product
 * string comes from either the interface or the device. When HidDeviceFacts holds descriptors,
 * they decide the active configuration, whether the device is composite, and which string index
 * names which string; otherwise sysfs attributes stand in. toUtf16 turns the UTF-8 text into the
 * NUL-terminated UTF-16LE form that callers receive.
 */
#include "HidStrings.h"

#include "HidDeviceFacts.h"
#include "SysfsFiles.h"
#include "UsbDescriptors.h"

#include <vector>

namespace Platform {

namespace {

// Attributes hold at most a page; a USB string is far shorter.
bool readString(const std::string& directory, const char* name, std::string& text)
{
    // An empty directory, as on a device not on USB, gives false without touching sysfs.
    return !directory.empty() && SysfsFiles::readAttribute(SysfsFiles::join(directory, name), text);
}

// Copies the descriptors out of the cached facts; false when the facts hold none.
bool readDescriptors(const HidInterface& hidInterface, UsbDescriptors& descriptors)
{
    const auto facts = HidDeviceFacts::of(hidInterface);
    if (!facts->hasDescriptors)
        return false;
    descriptors = facts->descriptors;
    return true;
}

// Falls back to the configuration recorded in the interface when no descriptors are known.
unsigned activeConfiguration(const HidInterface& hidInterface)
{
    const auto facts = HidDeviceFacts::of(hidInterface);
    return facts->hasDescriptors ? facts->activeConfiguration : hidInterface.configuration;
}

// Builds the sysfs name of an interface as "<device>:<configuration>.<number>": device "1-2",
// configuration 1 and interface 3 give "<usbDeviceDirectory>/1-2:1.3".
std::string interfaceDirectory(const HidInterface& hidInterface, unsigned configuration,
                               unsigned number)
{
    const std::string device = SysfsFiles::baseName(hidInterface.usbDeviceDirectory);
    return SysfsFiles::join(hidInterface.usbDeviceDirectory, device + ":" +
                                                                 std::to_string(configuration) +
                                                                 "." + std::to_string(number));
}

// Decodes one UTF-8 sequence at text[pos]; advances pos.
uint32_t decodeUtf8(const std::string& text, size_t& pos)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t extra;
    uint32_t value;
    uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // text.size() - pos - 1 counts the bytes after the lead; fewer than extra means a cut-short
    // sequence. On every early error only the lead byte is consumed, so the bytes after it are
    // decoded afresh.
    if (text.size() - pos - 1 < extra) {
        ++pos;
        return 0xFFFD;
    }
    for (size_t i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        value = (value << 6) | (byte(pos + i) & 0x3F);
    }
    pos += 1 + extra;
    // pos has already passed the whole sequence here, so an overlong form, a value above U+10FFFF
    // or a surrogate becomes one U+FFFD. For example, C0 80 decodes to 0, which is below 0x80, so
    // it becomes U+FFFD and pos advances by 2.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0xFFFD;
    return value;
}

} // namespace

bool HidStrings::manufacturer(const HidInterface& hidInterface, std::string& text)
{
    return readString(hidInterface.usbDeviceDirectory, "manufacturer", text);
}

bool HidStrings::serialNumber(const HidInterface& hidInterface, std::string& text)
{
    // A USB device uses its "serial" attribute; any other device uses HID_UNIQ, and an empty value
    // counts as no serial.
    if (hidInterface.isUsb())
        return readString(hidInterface.usbDeviceDirectory, "serial", text);
    std::string unique;
    if (!SysfsFiles::readUeventValue(SysfsFiles::join(hidInterface.hidDirectory, "uevent"),
                                     "HID_UNIQ", unique) ||
        unique.empty())
        return false;
    text = unique;
    return true;
}

bool HidStrings::product(const HidInterface& hidInterface, std::string& text)
{
    if (!hidInterface.isUsb()) {
        return SysfsFiles::readUeventValue(SysfsFiles::join(hidInterface.hidDirectory, "uevent"),
                                           "HID_NAME", text);
    }
    UsbDescriptors descriptors;
    const unsigned configuration = activeConfiguration(hidInterface);
    bool composite = false;
    bool ownString = false;
    // With descriptors, composite means more than one interface in the active configuration, and
    // ownString means a nonzero iInterface. Without them, bNumInterfaces and the presence of the
    // interface's "interface" attribute stand in.
    if (readDescriptors(hidInterface, descriptors)) {
        composite = descriptors.interfaceCount(uint8_t(configuration)) > 1;
        ownString = descriptors.interfaceStringIndex(uint8_t(configuration),
                                                     uint8_t(hidInterface.interfaceNumber)) != 0;
    } else {
        unsigned count = 0;
        composite =
            SysfsFiles::readDecimal(
                SysfsFiles::join(hidInterface.usbDeviceDirectory, "bNumInterfaces"), count) &&
            count > 1;
        ownString =
            SysfsFiles::exists(SysfsFiles::join(hidInterface.usbInterfaceDirectory, "interface"));
    }
    if (composite && ownString)
        return readString(hidInterface.usbInterfaceDirectory, "interface", text);
    return readString(hidInterface.usbDeviceDirectory, "product", text);
}

bool HidStrings::indexed(const HidInterface& hidInterface, unsigned index, std::string& text)
{
    UsbDescriptors descriptors;
    // Index 0 and indexes above 0xFF are rejected before any sysfs read.
    if (index == 0 || index > 0xFF || !hidInterface.isUsb() ||
        !readDescriptors(hidInterface, descriptors))
        return false;
    // The device strings are checked first, so an index that an interface shares with them yields
    // the device string.
    if (index == descriptors.manufacturerIndex())
        return readString(hidInterface.usbDeviceDirectory, "manufacturer", text);
    if (index == descriptors.productIndex())
        return readString(hidInterface.usbDeviceDirectory, "product", text);
    if (index == descriptors.serialIndex())
        return readString(hidInterface.usbDeviceDirectory, "serial", text);
    const unsigned configuration = activeConfiguration(hidInterface);
    // Only interfaces of the active configuration count, and the first whose "interface" attribute
    // reads wins.
    for (const UsbDescriptors::Interface& entry : descriptors.interfaces()) {
        if (entry.stringIndex != index || entry.configurationValue != configuration)
            continue;
        if (readString(interfaceDirectory(hidInterface, configuration, entry.number), "interface",
                       text))
            return true;
    }
    return false;
}

bool HidStrings::toUtf16(const std::string& text, void* buffer, size_t size)
{
    std::vector<uint16_t> units;
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t code = decodeUtf8(text, pos);
        // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D (0xD800 +
        // 0x3D) then 0xDE00 (0xDC00 + 0x200).
        if (code >= 0x10000) {
            units.push_back(uint16_t(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(uint16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(uint16_t(code));
        }
    }
    units.push_back(0);
    // size is in bytes and must hold every unit including the terminator, so "ab" needs 6. Nothing
    // is written when it does not fit.
    if (!buffer || units.size() * 2 > size)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < units.size(); ++i) {
        // Writes the low byte first, so the output is little-endian whatever the host's byte
        // order.
        out[2 * i] = uint8_t(units[i]);
        out[2 * i + 1] = uint8_t(units[i] >> 8);
    }
    return true;
}

} // namespace Platform
