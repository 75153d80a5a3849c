#pragma once

#include "SimulatedHidDevice.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>

// A temporary sysfs tree and device-node directory shaped like the kernel's, with simulated HID
// devices behind the nodes. While it exists the platform layer reads it instead of /sys and
// /dev; its destructor stops the devices and restores the defaults. One at a time.
//
//   FakeSysfs sysfs;
//   int usb = sysfs.addUsbDevice({});                       // 1-1, 1209:5A01 "Acme" "Widget"
//   auto* io = sysfs.addInterface(usb, {FakeSysfs::vendorDescriptor(64, 64), "Vendor IO"});
//   auto* kbd = sysfs.addInterface<MyKeyboard>(usb, {FakeSysfs::bootKeyboardDescriptor()}, arg);
//
// Layout per USB device (bus B, port path P, configuration 1, interface I, hidraw N):
//   devices/pci0000:00/0000:00:14.0/usbB/B-P/B-P:1.I/0003:VVVV:PPPP.NNNN/hidraw/hidrawN
//   class/hidraw/hidrawN, bus/usb/devices/..., bus/hid/devices/... (relative links)
// with the kernel's uevent, descriptors, report_descriptor and string attributes.
class FakeSysfs
{
public:
    struct UsbDeviceSpec
    {
        quint16 vendorId = 0x1209;
        quint16 productId = 0x5A01;
        quint16 bcdDevice = 0x0100;
        // An empty string means the device has none (its index is 0 and the attribute absent).
        QString manufacturer = QStringLiteral("Acme");
        QString product = QStringLiteral("Widget");
        QString serial = QStringLiteral("0001");
        int bus = 1;
        // Port path from the root hub, "2" or "2.3" (port 3 of a hub on port 2); empty picks
        // the next free port of the root hub. Hubs on the way are created as needed.
        QString portPath;
    };

    struct InterfaceSpec
    {
        InterfaceSpec(QByteArray descriptor = QByteArray(), QString interfaceString = QString())
            : reportDescriptor(std::move(descriptor)), string(std::move(interfaceString))
        {}

        QByteArray reportDescriptor;
        // The interface string; empty gives iInterface 0 and no "interface" attribute.
        QString string;
        // String index of the interface string; 0 picks the next free index (4, 5, ...).
        quint8 stringIndex = 0;
        quint8 interfaceClass = 3;
        quint8 interfaceSubClass = 0;
        quint8 interfaceProtocol = 0;
    };

    FakeSysfs();
    ~FakeSysfs();

    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    bool isValid() const;

    // Adds a USB device without interfaces yet; returns its number for addInterface.
    int addUsbDevice(const UsbDeviceSpec& spec);

    // Adds the next HID interface (bInterfaceNumber 0, 1, ...) to a USB device, its node served
    // by a new Device(args...) that this tree owns. The device is plugged when this returns.
    template <class Device = SimulatedHidDevice, class... Args>
    Device* addInterface(int usbDevice, const InterfaceSpec& spec, Args&&... args)
    {
        auto* device = new Device(std::forward<Args>(args)...);
        adoptInterface(usbDevice, spec, device);
        return device;
    }

    QString sysfsRoot() const;
    QString devRoot() const;
    // Directories of a USB device, and of a device's USB interface and HID device (the latter
    // empty while unplugged).
    QString usbDevicePath(int usbDevice) const;
    QString interfacePath(const SimulatedHidDevice* device) const;
    QString hidDevicePath(const SimulatedHidDevice* device) const;

    // A vendor-defined collection (usage page 0xFF00) with the given numbers of 8-bit input,
    // output and feature data bytes (0 leaves that report out); reportId 0 gives unnumbered
    // reports.
    static QByteArray vendorDescriptor(int inputBytes, int outputBytes, int featureBytes = 0,
                                       quint8 reportId = 0);
    // The boot keyboard of HID 1.11 Appendix B (63 bytes).
    static QByteArray bootKeyboardDescriptor();
    // The boot mouse of HID 1.11 Appendix B: three buttons, X and Y (50 bytes).
    static QByteArray bootMouseDescriptor();

private:
    void adoptInterface(int usbDevice, const InterfaceSpec& spec, SimulatedHidDevice* device);

    class Private;
    std::unique_ptr<Private> d;
};
