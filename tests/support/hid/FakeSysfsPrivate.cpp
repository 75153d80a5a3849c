/*
 * Builds an imitation of the Linux sysfs and /dev layout inside a temporary directory, so HID code
 * under test can find simulated devices by walking it. addUsbDevice creates a USB device below a
 * fixed PCI host controller, making the root hub and any intermediate hubs on demand.
 * adoptInterface takes ownership of a SimulatedHidDevice, adds its interface directory, refreshes
 * the device's files and then plugs it. The plugged device calls back through the FixtureNodeHost
 * methods to reserve a hidraw number, publish its HID and hidraw entries, withdraw them on unplug
 * and free the number later. All bookkeeping and every change of the tree happen under m_lock.
 */
#include "FakeSysfsPrivate.h"

#include "SimulatedHidDevicePrivate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// Parent of every root hub; its uevent is written in the constructor, so the whole USB tree hangs
// off this one PCI device.
const QString HostController = QStringLiteral("devices/pci0000:00/0000:00:14.0");

// Lower-case hex padded to four digits: 0x1209 gives "1209" and 0x100 gives "0100".
QString hex4(unsigned value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// Two-digit lower-case hex: 3 gives "03".
QString hex2(unsigned value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0'));
}

// Low byte first: 0x1234 appends 0x34 then 0x12; bits above the low 16 are dropped.
void appendLe16(QByteArray& bytes, unsigned value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char((value >> 8) & 0xFF));
}

// Attribute files end in a newline, as sysfs ones do.
QByteArray line(const QString& text)
{
    return (text + QLatin1Char('\n')).toUtf8();
}

} // namespace

// Does nothing if the temporary directory could not be made, which isValid reports. Otherwise it
// creates the subsystem and driver directories that later links point at, the dev root that holds
// the node sockets, and the host controller.
FakeSysfs::Private::Private()
{
    if (!m_dir.isValid())
        return;
    for (const char* dir :
         {"class/hidraw", "bus/usb/devices", "bus/usb/drivers/usb", "bus/usb/drivers/usbhid",
          "bus/hid/devices", "bus/hid/drivers/hid-generic"})
        makeDirectory(sys(QLatin1String(dir)));
    makeDirectory(devRoot());
    makeDirectory(sys(QStringLiteral("devices/pci0000:00")));
    writeFile(sys(QStringLiteral("devices/pci0000:00/uevent")), QByteArray());
    makeDirectory(sys(HostController));
    writeFile(sys(HostController + QStringLiteral("/uevent")),
              "DRIVER=xhci_hcd\nPCI_CLASS=C0330\nPCI_ID=8086:A36D\n");
}

// Stops every owned device before the maps and the temporary directory go, so no device thread
// calls back into a half-destroyed host.
FakeSysfs::Private::~Private()
{
    stopDevices();
}

bool FakeSysfs::Private::isValid() const
{
    return m_dir.isValid();
}

QString FakeSysfs::Private::sysfsRoot() const
{
    return m_dir.path() + QStringLiteral("/sys");
}

QString FakeSysfs::Private::devRoot() const
{
    return m_dir.path() + QStringLiteral("/dev");
}

// sys("bus/usb") gives "<tmp>/sys/bus/usb".
QString FakeSysfs::Private::sys(const QString& relative) const
{
    return sysfsRoot() + QLatin1Char('/') + relative;
}

// mkpath also creates any missing parent directories.
void FakeSysfs::Private::makeDirectory(const QString& path)
{
    QDir().mkpath(path);
}

// Replaces the whole file; if it cannot be opened, nothing is written and no error is reported.
void FakeSysfs::Private::writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
}

// The target is stored relative to the link's own directory, so links resolve inside the tree
// wherever the temporary root lies. For example, linking <sys>/bus/usb/devices/usb1 to
// <sys>/devices/pci0000:00/0000:00:14.0/usb1 stores ../../../devices/pci0000:00/0000:00:14.0/usb1.
void FakeSysfs::Private::link(const QString& linkPath, const QString& target)
{
    const QString relative = QDir(QFileInfo(linkPath).path()).relativeFilePath(target);
    ::unlink(QFile::encodeName(linkPath).constData());
    if (::symlink(QFile::encodeName(relative).constData(),
                  QFile::encodeName(linkPath).constData()) != 0) {
        // The tree stays usable without this link; tests that need it will show it missing.
    }
}

// Gives a device directory the kernel-style subsystem link, e.g. <dir>/subsystem pointing at
// <sys>/bus/usb.
void FakeSysfs::Private::linkSubsystem(const QString& directory, const QString& subsystemPath)
{
    link(directory + QStringLiteral("/subsystem"), sys(subsystemPath));
}

// Moves the owned devices out under the lock and stops them after releasing it. stop joins a
// device thread that may itself be inside a host method taking m_lock, so stopping while holding
// the lock could deadlock. The devices are destroyed at the end, after every thread has ended.
void FakeSysfs::Private::stopDevices()
{
    std::vector<std::unique_ptr<SimulatedHidDevice>> devices;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        devices.swap(m_devices);
    }
    for (auto& device : devices)
        device->stop();
    devices.clear();
}

// Creates usbB only the first time a bus is seen, tracked in m_rootHubs; later calls just return
// the path. Called with m_lock held from addUsbDevice.
QString FakeSysfs::Private::ensureRootHub(int bus)
{
    const QString name = QStringLiteral("usb%1").arg(bus);
    const QString path = sys(HostController + QLatin1Char('/') + name);
    if (m_rootHubs.insert(bus).second) {
        makeDirectory(path);
        // Bus 2 gives MINOR=128 and BUSNUM=002; the root hub itself is always device 001.
        writeFile(path + QStringLiteral("/uevent"),
                  QStringLiteral("MAJOR=189\nMINOR=%1\nDEVNAME=bus/usb/%2/001\nDEVTYPE=usb_device\n"
                                 "DRIVER=usb\nPRODUCT=1d6b/2/606\nTYPE=9/0/1\nBUSNUM=%2\n"
                                 "DEVNUM=001\n")
                      .arg((bus - 1) * 128)
                      .arg(bus, 3, 10, QLatin1Char('0'))
                      .toUtf8());
        writeFile(path + QStringLiteral("/busnum"), line(QString::number(bus)));
        writeFile(path + QStringLiteral("/devpath"), "0\n");
        writeFile(path + QStringLiteral("/bDeviceClass"), "09\n");
        linkSubsystem(path, QStringLiteral("bus/usb"));
        link(sys(QStringLiteral("bus/usb/devices/") + name), path);
        // Devices later added on this bus take device numbers from 2 upward, after the root hub's
        // 001.
        m_nextDevnum[bus] = 2;
    }
    return path;
}

QString FakeSysfs::Private::ensureHubPath(int bus, const QString& portPath)
{
    // The parent of B-P1.P2.P3 is the hub B-P1.P2, whose parent is B-P1, down to usbB.
    QString parent = ensureRootHub(bus);
    // For portPath "3.1.2" on bus 1 this creates or reuses 1-3 and 1-3.1 below usb1 and returns
    // .../usb1/1-3/1-3.1; the caller adds 1-3.1.2 itself. A single-segment path makes no hub and
    // returns the root hub.
    const QStringList ports = portPath.split(QLatin1Char('.'));
    for (int i = 1; i < ports.size(); ++i) {
        const QString hubName = QStringLiteral("%1-%2").arg(bus).arg(
            QStringList(ports.mid(0, i)).join(QLatin1Char('.')));
        const QString hubPath = parent + QLatin1Char('/') + hubName;
        // An existing hub directory is reused as it is, so devices behind the same hub share its
        // entries.
        if (!QFileInfo::exists(hubPath)) {
            makeDirectory(hubPath);
            writeFile(hubPath + QStringLiteral("/uevent"),
                      "DEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=5e3/608/6056\nTYPE=9/0/1\n");
            writeFile(hubPath + QStringLiteral("/bDeviceClass"), "09\n");
            linkSubsystem(hubPath, QStringLiteral("bus/usb"));
            link(sys(QStringLiteral("bus/usb/devices/") + hubName), hubPath);
        }
        parent = hubPath;
    }
    return parent;
}

// Returns the smallest top-level port on the bus that no known device's path starts with: with
// devices at "1" and "2.3" it returns "3". The loop always ends because the devices are finitely
// many. Needs m_lock.
QString FakeSysfs::Private::nextFreePort(int bus) const
{
    for (int port = 1;; ++port) {
        const QString candidate = QString::number(port);
        bool used = false;
        for (const auto& entry : m_usbDevices) {
            const UsbDevice& usb = entry.second;
            if (usb.spec.bus == bus &&
                usb.spec.portPath.section(QLatin1Char('.'), 0, 0) == candidate)
                used = true;
        }
        if (!used)
            return candidate;
    }
}

// Holds m_lock throughout, which ensureHubPath and nextFreePort rely on. A spec without a port
// path gets the next free top-level port. Returns an id, counted from 1, for adoptInterface and
// usbDevicePath; the device starts with no interfaces until one is adopted.
int FakeSysfs::Private::addUsbDevice(const UsbDeviceSpec& spec)
{
    std::lock_guard<std::mutex> guard(m_lock);
    UsbDevice usb;
    usb.spec = spec;
    if (usb.spec.portPath.isEmpty())
        usb.spec.portPath = nextFreePort(spec.bus);
    usb.name = QStringLiteral("%1-%2").arg(spec.bus).arg(usb.spec.portPath);
    const QString parent = ensureHubPath(spec.bus, usb.spec.portPath);
    usb.path = parent + QLatin1Char('/') + usb.name;
    // Device numbers are counted per bus, so two buses both hand out 2 first.
    usb.devnum = m_nextDevnum[spec.bus]++;
    makeDirectory(usb.path);
    linkSubsystem(usb.path, QStringLiteral("bus/usb"));
    link(usb.path + QStringLiteral("/driver"), sys(QStringLiteral("bus/usb/drivers/usb")));
    link(sys(QStringLiteral("bus/usb/devices/") + usb.name), usb.path);
    writeUsbDeviceFiles(usb);
    const int id = m_nextUsbDevice++;
    m_usbDevices.emplace(id, usb);
    return id;
}

// Indices 1 to 3 belong to manufacturer, product and serial in the device descriptor, so interface
// strings start at 4. Each new one takes one past the highest index already given to an interface,
// capped at 255.
quint8 FakeSysfs::Private::nextStringIndex(const UsbDevice& usb) const
{
    int next = 4;
    for (int index : usb.interfaces) {
        const Interface& interface = m_interfaces[size_t(index)];
        next = std::max(next, int(interface.stringIndex) + 1);
    }
    return quint8(std::min(next, 255));
}

// Writes the device descriptor, then the configuration descriptor, then for each interface an
// interface descriptor, a HID descriptor carrying the report descriptor's length, and an IN and an
// OUT endpoint. Each interface adds 32 bytes, so two interfaces give a total length of 9 + 64 =
// 73.
QByteArray FakeSysfs::Private::usbDescriptors(const UsbDevice& usb) const
{
    const UsbDeviceSpec& spec = usb.spec;
    QByteArray bytes = QByteArray::fromHex("1201000200000040"); // USB 2.0, 64-byte EP0
    appendLe16(bytes, spec.vendorId);
    appendLe16(bytes, spec.productId);
    appendLe16(bytes, spec.bcdDevice);
    // The string indices are fixed at 1, 2 and 3, or 0 when that string is empty.
    bytes.append(char(spec.manufacturer.isEmpty() ? 0 : 1));
    bytes.append(char(spec.product.isEmpty() ? 0 : 2));
    bytes.append(char(spec.serial.isEmpty() ? 0 : 3));
    bytes.append(char(1)); // bNumConfigurations

    QByteArray interfaces;
    for (int index : usb.interfaces) {
        const Interface& interface = m_interfaces[size_t(index)];
        const int length = interface.spec.reportDescriptor.size();
        interfaces.append(char(9)).append(char(4)).append(char(interface.number)).append(char(0));
        interfaces.append(char(2)); // IN and OUT endpoints
        interfaces.append(char(interface.spec.interfaceClass));
        interfaces.append(char(interface.spec.interfaceSubClass));
        interfaces.append(char(interface.spec.interfaceProtocol));
        interfaces.append(char(interface.stringIndex));
        interfaces.append(QByteArray::fromHex("09211101000122"));
        appendLe16(interfaces, unsigned(length));
        // Endpoint addresses follow the interface number: interface 1 gets 0x82 for IN and 0x02
        // for OUT.
        interfaces.append(QByteArray::fromHex("0705")).append(char(0x81 + interface.number));
        interfaces.append(QByteArray::fromHex("03400001"));
        interfaces.append(QByteArray::fromHex("0705")).append(char(0x01 + interface.number));
        interfaces.append(QByteArray::fromHex("03400001"));
    }
    QByteArray configuration = QByteArray::fromHex("0902");
    // The total length counts the 9-byte configuration header itself.
    appendLe16(configuration, unsigned(9 + interfaces.size()));
    configuration.append(char(usb.interfaces.size()));
    configuration.append(QByteArray::fromHex("0100A032"));
    return bytes + configuration + interfaces;
}

// Rewritten in full on every adopted interface, so bNumInterfaces and descriptors follow
// usb.interfaces. String files exist only for non-empty strings.
void FakeSysfs::Private::writeUsbDeviceFiles(const UsbDevice& usb)
{
    const UsbDeviceSpec& spec = usb.spec;
    const QString& p = usb.path;
    writeFile(p + QStringLiteral("/idVendor"), line(hex4(spec.vendorId)));
    writeFile(p + QStringLiteral("/idProduct"), line(hex4(spec.productId)));
    writeFile(p + QStringLiteral("/bcdDevice"), line(hex4(spec.bcdDevice)));
    const std::pair<const char*, QString> strings[] = {
        {"manufacturer", spec.manufacturer}, {"product", spec.product}, {"serial", spec.serial}};
    for (const auto& entry : strings) {
        if (!entry.second.isEmpty())
            writeFile(p + QLatin1Char('/') + QLatin1String(entry.first), line(entry.second));
    }
    writeFile(p + QStringLiteral("/busnum"), line(QString::number(spec.bus)));
    writeFile(p + QStringLiteral("/devnum"), line(QString::number(usb.devnum)));
    writeFile(p + QStringLiteral("/devpath"), line(spec.portPath));
    writeFile(p + QStringLiteral("/bDeviceClass"), "00\n");
    // Width 2, padded with a space: one interface gives " 1".
    writeFile(p + QStringLiteral("/bNumInterfaces"),
              line(QStringLiteral("%1").arg(usb.interfaces.size(), 2)));
    writeFile(p + QStringLiteral("/bConfigurationValue"), "1\n");
    writeFile(p + QStringLiteral("/bNumConfigurations"), "1\n");
    writeFile(p + QStringLiteral("/version"), " 2.00\n");
    writeFile(p + QStringLiteral("/speed"), "12\n");
    writeFile(p + QStringLiteral("/descriptors"), usbDescriptors(usb));
    // Unpadded lower-case hex: vendor 0x1209, product 0x5a01 and bcdDevice 0x100 give
    // "1209/5a01/100".
    const QString product = QStringLiteral("%1/%2/%3")
                                .arg(spec.vendorId, 0, 16)
                                .arg(spec.productId, 0, 16)
                                .arg(spec.bcdDevice, 0, 16);
    writeFile(p + QStringLiteral("/uevent"),
              QStringLiteral("MAJOR=189\nMINOR=%1\nDEVNAME=bus/usb/%2/%3\nDEVTYPE=usb_device\n"
                             "DRIVER=usb\nPRODUCT=%4\nTYPE=0/0/0\nBUSNUM=%2\nDEVNUM=%3\n")
                  .arg((spec.bus - 1) * 128 + usb.devnum - 1)
                  .arg(spec.bus, 3, 10, QLatin1Char('0'))
                  .arg(usb.devnum, 3, 10, QLatin1Char('0'))
                  .arg(product)
                  .toUtf8());
}

// Needs the interface directory to exist already. The alternate setting and endpoint count are
// fixed to match the two endpoints usbDescriptors writes per interface.
void FakeSysfs::Private::writeInterfaceFiles(const UsbDevice& usb, const Interface& interface)
{
    const QString& p = interface.path;
    const InterfaceSpec& spec = interface.spec;
    writeFile(p + QStringLiteral("/bInterfaceNumber"), line(hex2(unsigned(interface.number))));
    writeFile(p + QStringLiteral("/bAlternateSetting"), " 0\n");
    writeFile(p + QStringLiteral("/bNumEndpoints"), "02\n");
    writeFile(p + QStringLiteral("/bInterfaceClass"), line(hex2(spec.interfaceClass)));
    writeFile(p + QStringLiteral("/bInterfaceSubClass"), line(hex2(spec.interfaceSubClass)));
    writeFile(p + QStringLiteral("/bInterfaceProtocol"), line(hex2(spec.interfaceProtocol)));
    if (!spec.string.isEmpty())
        writeFile(p + QStringLiteral("/interface"), line(spec.string));
    // The modalias uses padded upper-case hex, while INTERFACE below uses decimal: class 3 appears
    // as ic03 here and as 3 there.
    const QString modalias =
        QStringLiteral("usb:v%1p%2d%3dc00dsc00dp00ic%4isc%5ip%6in%7")
            .arg(hex4(usb.spec.vendorId).toUpper(), hex4(usb.spec.productId).toUpper(),
                 hex4(usb.spec.bcdDevice).toUpper(), hex2(spec.interfaceClass).toUpper(),
                 hex2(spec.interfaceSubClass).toUpper(), hex2(spec.interfaceProtocol).toUpper(),
                 hex2(unsigned(interface.number)).toUpper());
    writeFile(p + QStringLiteral("/modalias"), line(modalias));
    writeFile(p + QStringLiteral("/uevent"),
              QStringLiteral("DEVTYPE=usb_interface\nDRIVER=usbhid\nPRODUCT=%1/%2/%3\n"
                             "TYPE=0/0/0\nINTERFACE=%4/%5/%6\nMODALIAS=%7\n")
                  .arg(usb.spec.vendorId, 0, 16)
                  .arg(usb.spec.productId, 0, 16)
                  .arg(usb.spec.bcdDevice, 0, 16)
                  .arg(spec.interfaceClass)
                  .arg(spec.interfaceSubClass)
                  .arg(spec.interfaceProtocol)
                  .arg(modalias)
                  .toUtf8());
}

// Interface numbers follow adoption order per USB device, starting at 0. The directory is named as
// the kernel does it, e.g. 1-2:1.0 for the first interface of 1-2.
void FakeSysfs::Private::adoptInterface(int usbDevice, const InterfaceSpec& spec,
                                        SimulatedHidDevice* device)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_devices.emplace_back(device);
        auto usbIt = m_usbDevices.find(usbDevice);
        if (usbIt == m_usbDevices.end())
            return; // owned and stopped with the tree, but never plugged
        UsbDevice& usb = usbIt->second;
        Interface interface;
        interface.device = device;
        interface.usbDevice = usbDevice;
        interface.number = int(usb.interfaces.size());
        interface.spec = spec;
        if (!spec.string.isEmpty())
            interface.stringIndex = spec.stringIndex != 0 ? spec.stringIndex : nextStringIndex(usb);
        interface.path = usb.path + QStringLiteral("/%1:1.%2").arg(usb.name).arg(interface.number);
        makeDirectory(interface.path);
        linkSubsystem(interface.path, QStringLiteral("bus/usb"));
        link(interface.path + QStringLiteral("/driver"),
             sys(QStringLiteral("bus/usb/drivers/usbhid")));
        link(sys(QStringLiteral("bus/usb/devices/") + QFileInfo(interface.path).fileName()),
             interface.path);
        // usb.interfaces holds indices into m_interfaces, which only grows, so these indices stay
        // valid.
        usb.interfaces.push_back(int(m_interfaces.size()));
        m_interfaces.push_back(interface);
        writeInterfaceFiles(usb, interface);
        // The device files are written again so the interface count and the configuration
        // descriptor include the new interface.
        writeUsbDeviceFiles(usb);
    }
    // Plugging happens after the lock is released: plug calls back into reserveNodeNumber and
    // publishNode, which take m_lock, and std::mutex is not recursive.
    device->d->attach(this);
    device->d->plug();
}

// A linear search by device pointer. The pointer it returns points into m_interfaces and is used
// only under m_lock within the same call, before the vector can grow.
FakeSysfs::Private::Interface* FakeSysfs::Private::interfaceOf(const SimulatedHidDevice* device)
{
    for (Interface& interface : m_interfaces) {
        if (interface.device == device)
            return &interface;
    }
    return nullptr;
}

const FakeSysfs::Private::Interface*
FakeSysfs::Private::interfaceOf(const SimulatedHidDevice* device) const
{
    for (const Interface& interface : m_interfaces) {
        if (interface.device == device)
            return &interface;
    }
    return nullptr;
}

// Returns the lowest number not held: with 0, 1 and 3 held it returns 2. A number stays held after
// unplug while handles on the old node remain, so a replug then gets another number.
int FakeSysfs::Private::reserveNodeNumber()
{
    std::lock_guard<std::mutex> guard(m_lock);
    int number = 0;
    while (m_usedNodeNumbers.count(number))
        ++number;
    m_usedNodeNumbers.insert(number);
    return number;
}

// Needs no lock: number 2 gives "<tmp>/dev/hidraw2".
QString FakeSysfs::Private::nodePathFor(int number) const
{
    return devRoot() + QStringLiteral("/hidraw%1").arg(number);
}

void FakeSysfs::Private::releaseNodeNumber(int number)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_usedNodeNumbers.erase(number);
}

// Returns false for a device that was never adopted; plug then closes its socket and releases the
// number.
bool FakeSysfs::Private::publishNode(SimulatedHidDevice* device, int number)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Interface* interface = interfaceOf(device);
    if (!interface)
        return false;
    const UsbDevice& usb = m_usbDevices.at(interface->usbDevice);
    const UsbDeviceSpec& spec = usb.spec;
    interface->nodeNumber = number;
    // The instance suffix counts every publish and is never reused: the third publish gives .0003,
    // even when it is a replug of the same device.
    interface->hidName = QStringLiteral("0003:%1:%2.%3")
                             .arg(hex4(spec.vendorId).toUpper(), hex4(spec.productId).toUpper(),
                                  hex4(unsigned(m_nextHidInstance++)).toUpper());
    const QString hidPath = interface->path + QLatin1Char('/') + interface->hidName;
    makeDirectory(hidPath);
    // Without manufacturer and product the name becomes, for example, "HID 1209:5a01".
    QString name = (spec.manufacturer + QLatin1Char(' ') + spec.product).trimmed();
    if (name.isEmpty())
        name = QStringLiteral("HID %1:%2").arg(hex4(spec.vendorId), hex4(spec.productId));
    // Uses eight-digit upper-case hex, e.g. 0003:00001209:00005A01.
    const QString hidId = QStringLiteral("0003:%1:%2")
                              .arg(spec.vendorId, 8, 16, QLatin1Char('0'))
                              .arg(spec.productId, 8, 16, QLatin1Char('0'))
                              .toUpper();
    // toUpper changes the whole string, and the replace turns only the leading HID:B back into
    // lower case.
    const QString modalias = QStringLiteral("hid:b0003g0001v%1p%2")
                                 .arg(spec.vendorId, 8, 16, QLatin1Char('0'))
                                 .arg(spec.productId, 8, 16, QLatin1Char('0'))
                                 .toUpper()
                                 .replace(QStringLiteral("HID:B"), QStringLiteral("hid:b"));
    writeFile(hidPath + QStringLiteral("/uevent"),
              QStringLiteral("DRIVER=hid-generic\nHID_ID=%1\nHID_NAME=%2\n"
                             "HID_PHYS=usb-0000:00:14.0-%3/input%4\nHID_UNIQ=%5\nMODALIAS=%6\n")
                  .arg(hidId, name, spec.portPath, QString::number(interface->number), spec.serial,
                       modalias)
                  .toUtf8());
    writeFile(hidPath + QStringLiteral("/report_descriptor"), interface->spec.reportDescriptor);
    writeFile(hidPath + QStringLiteral("/country"), "00\n");
    writeFile(hidPath + QStringLiteral("/modalias"), line(modalias));
    linkSubsystem(hidPath, QStringLiteral("bus/hid"));
    link(hidPath + QStringLiteral("/driver"), sys(QStringLiteral("bus/hid/drivers/hid-generic")));
    link(sys(QStringLiteral("bus/hid/devices/") + interface->hidName), hidPath);

    // The class entry lives below the HID directory, as in the kernel. class/hidraw/hidrawN links
    // to it, and its device link points back to the HID directory.
    const QString nodeName = QStringLiteral("hidraw%1").arg(number);
    const QString classPath = hidPath + QStringLiteral("/hidraw/") + nodeName;
    makeDirectory(classPath);
    writeFile(classPath + QStringLiteral("/dev"), line(QStringLiteral("240:%1").arg(number)));
    writeFile(
        classPath + QStringLiteral("/uevent"),
        QStringLiteral("MAJOR=240\nMINOR=%1\nDEVNAME=%2\n").arg(number).arg(nodeName).toUtf8());
    linkSubsystem(classPath, QStringLiteral("class/hidraw"));
    link(classPath + QStringLiteral("/device"), hidPath);
    link(sys(QStringLiteral("class/hidraw/") + nodeName), classPath);
    return true;
}

// Does nothing unless the device is published. Only the HID-level and hidraw entries go; the
// interface and USB entries remain, so a later publishNode rebuilds below the same interface. The
// number is freed separately, through releaseNodeNumber.
void FakeSysfs::Private::withdrawNode(SimulatedHidDevice* device)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Interface* interface = interfaceOf(device);
    if (!interface || interface->hidName.isEmpty())
        return;
    const QString nodeName = QStringLiteral("hidraw%1").arg(interface->nodeNumber);
    QFile::remove(sys(QStringLiteral("class/hidraw/") + nodeName));
    QFile::remove(sys(QStringLiteral("bus/hid/devices/") + interface->hidName));
    QDir(interface->path + QLatin1Char('/') + interface->hidName).removeRecursively();
    interface->hidName.clear();
    interface->nodeNumber = -1;
}

// Returns an empty string for an unknown id.
QString FakeSysfs::Private::usbDevicePath(int usbDevice) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_usbDevices.find(usbDevice);
    return it == m_usbDevices.end() ? QString() : it->second.path;
}

QString FakeSysfs::Private::interfacePath(const SimulatedHidDevice* device) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const Interface* interface = interfaceOf(device);
    return interface ? interface->path : QString();
}

// Returns an empty string while the device's node is not published.
QString FakeSysfs::Private::hidDevicePath(const SimulatedHidDevice* device) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const Interface* interface = interfaceOf(device);
    if (!interface || interface->hidName.isEmpty())
        return QString();
    return interface->path + QLatin1Char('/') + interface->hidName;
}
