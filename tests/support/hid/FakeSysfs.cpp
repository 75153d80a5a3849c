/*
 * Passes the tree's public calls on to a private implementation and, when that implementation is
 * valid, points the platform layer's sysfs and device roots at it for as long as the tree exists.
 * It also builds HID report descriptors as byte arrays. vendorDescriptor builds its items with
 * appendItem, which picks the shortest short-item size for a value. It also uses appendDataReport,
 * which writes a usage, value range, size, count and main item for each report kind requested. The
 * boot keyboard and mouse descriptors are fixed byte strings.
 */
#include "FakeSysfs.h"

#include "FakeSysfsPrivate.h"

#include <PlatformConfig.h>

FakeSysfs::FakeSysfs() : d(new Private)
{
    // An invalid tree leaves the platform roots untouched, so callers must check isValid before
    // relying on the fake paths.
    if (d->isValid())
        Platform::SetRoots(d->sysfsRoot().toLocal8Bit().constData(),
                           d->devRoot().toLocal8Bit().constData());
}

FakeSysfs::~FakeSysfs()
{
    // The devices are stopped first; passing null roots then puts the platform layer back to its
    // defaults.
    d->stopDevices();
    Platform::SetRoots(nullptr, nullptr);
}

bool FakeSysfs::isValid() const
{
    return d->isValid();
}

int FakeSysfs::addUsbDevice(const UsbDeviceSpec& spec)
{
    return d->addUsbDevice(spec);
}

void FakeSysfs::adoptInterface(int usbDevice, const InterfaceSpec& spec, SimulatedHidDevice* device)
{
    d->adoptInterface(usbDevice, spec, device);
}

QString FakeSysfs::sysfsRoot() const
{
    return d->sysfsRoot();
}

QString FakeSysfs::devRoot() const
{
    return d->devRoot();
}

QString FakeSysfs::usbDevicePath(int usbDevice) const
{
    return d->usbDevicePath(usbDevice);
}

QString FakeSysfs::interfacePath(const SimulatedHidDevice* device) const
{
    return d->interfacePath(device);
}

QString FakeSysfs::hidDevicePath(const SimulatedHidDevice* device) const
{
    return d->hidDevicePath(device);
}

namespace {

// Writes the prefix with its size code, then the value least-significant byte first.
void appendItem(QByteArray& descriptor, quint8 prefix, quint32 value)
{
    // Shortest form of a short item holding value.
    if (value <= 0xFF) {
        // Example: Report Count 64 has prefix 0x94 and becomes 0x95 0x40.
        descriptor.append(char(prefix | 1));
        descriptor.append(char(value));
    } else if (value <= 0xFFFF) {
        // Example: 300 becomes prefix|2, then 0x2C, 0x01.
        descriptor.append(char(prefix | 2));
        descriptor.append(char(value & 0xFF));
        descriptor.append(char(value >> 8));
    } else {
        // Size code 3 means four data bytes, so every value above 0xFFFF takes four.
        descriptor.append(char(prefix | 3));
        for (int i = 0; i < 4; ++i)
            descriptor.append(char((value >> (8 * i)) & 0xFF));
    }
}

// One data report: usage, the 0 to 255 range, 8-bit size, a count of bytes and the given main
// item.
void appendDataReport(QByteArray& descriptor, quint8 usage, int bytes, quint8 mainPrefix)
{
    appendItem(descriptor, 0x08, usage); // Usage
    // Logical Minimum 0, Logical Maximum 255 (two bytes, so that it stays positive), 8 bits
    descriptor.append(QByteArray::fromHex("150026FF007508"));
    appendItem(descriptor, 0x94, quint32(bytes)); // Report Count
    appendItem(descriptor, mainPrefix, 0x02);     // Data, Variable, Absolute
}

} // namespace

QByteArray FakeSysfs::vendorDescriptor(int inputBytes, int outputBytes, int featureBytes,
                                       quint8 reportId)
{
    QByteArray descriptor = QByteArray::fromHex("0600FF0901A101");
    // A nonzero reportId adds one report-ID item ahead of all data reports, so every report is
    // numbered.
    if (reportId != 0)
        appendItem(descriptor, 0x84, reportId);
    // Each kind is written only for a positive byte count; input, output and feature each get
    // their own usage and main-item prefix.
    if (inputBytes > 0)
        appendDataReport(descriptor, 0x02, inputBytes, 0x80);
    if (outputBytes > 0)
        appendDataReport(descriptor, 0x03, outputBytes, 0x90);
    if (featureBytes > 0)
        appendDataReport(descriptor, 0x04, featureBytes, 0xB0);
    // Closes the collection opened by the leading bytes.
    descriptor.append(char(0xC0));
    return descriptor;
}

QByteArray FakeSysfs::bootKeyboardDescriptor()
{
    return QByteArray::fromHex("05010906A101"           // Generic Desktop, Keyboard, Application
                               "050719E029E715002501"   // modifier keys
                               "7501950881029501750881" // 8 modifier bits, reserved byte
                               "01950575010508190129059102"       // 5 LEDs
                               "950175039101"                     // LED padding
                               "95067508150025650507190029658100" // 6 key codes
                               "C0");
}

QByteArray FakeSysfs::bootMouseDescriptor()
{
    return QByteArray::fromHex("05010902A101" // Generic Desktop, Mouse, Application
                               "0901A100"     // Pointer, Physical
                               "050919012903150025019503750181"   // three buttons
                               "02950175058101"                   // button padding
                               "0501093009311581257F750895028106" // X, Y
                               "C0C0");
}
