#pragma once

#include <string>
#include <vector>

namespace Platform {

// One HID interface as sysfs shows it: a hidraw class device and the chain of devices above
// it (HID device, and for USB the interface and the device).
struct HidInterface
{
    std::string nodeName;              // "hidrawN"
    std::string devicePath;            // "<devroot>/hidrawN"
    std::string hidDirectory;          // canonical path of the HID device
    std::string usbInterfaceDirectory; // empty when the HID device is not on USB
    std::string usbDeviceDirectory;
    // Listing order: USB first by bus, port path, configuration, interface; then the rest.
    int bus = 0;
    std::vector<unsigned> ports;
    unsigned configuration = 0;
    unsigned interfaceNumber = 0;

    bool isUsb() const { return !usbDeviceDirectory.empty(); }

    // Every present interface, in listing order.
    static std::vector<HidInterface> listPresent();
    // The interface behind a device path; false when the path names no present interface.
    static bool locate(const std::string& devicePath, HidInterface& found);
    // The same answer, but only the node and its HID device are resolved: the USB fields
    // stay empty.
    static bool locateNode(const std::string& devicePath, HidInterface& found);
    // "hidrawN" from "<devroot>/hidrawN"; false for any other path.
    static bool nodeNameFromPath(const std::string& devicePath, std::string& nodeName);
    static bool listingLess(const HidInterface& a, const HidInterface& b);

private:
    enum class Depth
    {
        HidDevice,
        Full
    };
    static bool resolve(const std::string& sysfsRoot, const std::string& devRoot,
                        const std::string& nodeName, Depth depth, HidInterface& result);
    void parseUsbNames();
};

} // namespace Platform
