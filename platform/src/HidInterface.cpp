#include "HidInterface.h"

#include "PlatformSettings.h"
#include "SysfsFiles.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Platform {

namespace {

bool isNodeName(const std::string& name)
{
    static const std::string prefix = "hidraw";
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 6 ||
        name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + long(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool hasDevType(const std::string& directory, const char* devType)
{
    std::string value;
    return SysfsFiles::readUeventValue(SysfsFiles::join(directory, "uevent"), "DEVTYPE", value) &&
           value == devType;
}

// "1-2.3" gives bus 1 and ports 2, 3.
bool parseUsbDeviceName(const std::string& name, int& bus, std::vector<unsigned>& ports)
{
    const size_t dash = name.find('-');
    unsigned busNumber = 0;
    if (dash == std::string::npos || !SysfsFiles::parseDecimal(name.substr(0, dash), busNumber))
        return false;
    ports.clear();
    size_t start = dash + 1;
    for (;;) {
        const size_t dot = name.find('.', start);
        unsigned port = 0;
        if (!SysfsFiles::parseDecimal(name.substr(start, dot - start), port))
            return false;
        ports.push_back(port);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    bus = int(busNumber);
    return true;
}

// "1-2.3:1.0" gives configuration 1 and interface 0.
bool parseUsbInterfaceName(const std::string& name, unsigned& configuration, unsigned& number)
{
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string tail = name.substr(colon + 1);
    const size_t dot = tail.find('.');
    return dot != std::string::npos &&
           SysfsFiles::parseDecimal(tail.substr(0, dot), configuration) &&
           SysfsFiles::parseDecimal(tail.substr(dot + 1), number);
}

// The canonical directory of class/hidraw/<node>. sysfs links a class device by a relative
// link into devices/, whose directories are no links: the link's target read by name, below
// the canonical devices root, is its canonical path, at the price of one readlink().
std::string classDevicePath(const std::string& sysfsRoot, const std::string& devicesRoot,
                            const std::string& nodeName)
{
    const std::string link = SysfsFiles::join(sysfsRoot, "class/hidraw/" + nodeName);
    const std::string target = SysfsFiles::linkTarget(link);
    const std::string namedRoot = SysfsFiles::normalise(SysfsFiles::join(sysfsRoot, "devices"));
    if (!target.empty() && SysfsFiles::isWithin(target, namedRoot))
        return devicesRoot + target.substr(namedRoot.size());
    return SysfsFiles::realPath(link);
}

// What resolves learned, by path, for any thread; bounded, it starts afresh when full.
template <class Value>
class PathCache
{
public:
    bool find(const std::string& path, Value& value)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(path);
        if (it == m_entries.end())
            return false;
        value = it->second;
        return true;
    }
    void keep(const std::string& path, const Value& value)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_entries.size() >= MaxEntries)
            m_entries.clear();
        m_entries[path] = value;
    }

private:
    static constexpr size_t MaxEntries = 1024;
    std::mutex m_lock;
    std::map<std::string, Value> m_entries;
};

// The devices above a HID device never change while it exists, and the kernel never gives its
// directory's name to another device: what a resolve learned about them is kept, by the HID
// device's directory.
PathCache<HidInterface>& knownChains()
{
    static auto* known = new PathCache<HidInterface>;
    return *known;
}

// Where a node's class link pointed when it was last located, and what was found there: while
// the link still names the same HID device directory, the same device is there.
struct LocatedNode
{
    std::string target;
    HidInterface found;
};

PathCache<LocatedNode>& locatedNodes()
{
    static auto* located = new PathCache<LocatedNode>;
    return *located;
}

} // namespace

bool HidInterface::nodeNameFromPath(const std::string& devicePath, std::string& nodeName)
{
    const std::string devRoot = PlatformSettings::instance().devRoot();
    const std::string prefix = SysfsFiles::join(devRoot, "");
    if (devicePath.size() <= prefix.size() || devicePath.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string name = devicePath.substr(prefix.size());
    if (!isNodeName(name))
        return false;
    nodeName = name;
    return true;
}

void HidInterface::parseUsbNames()
{
    int busNumber = 0;
    std::vector<unsigned> portList;
    unsigned configurationValue = 0;
    unsigned number = 0;
    if (!parseUsbDeviceName(SysfsFiles::baseName(usbDeviceDirectory), busNumber, portList) ||
        !parseUsbInterfaceName(SysfsFiles::baseName(usbInterfaceDirectory), configurationValue,
                               number)) {
        usbDeviceDirectory.clear();
        usbInterfaceDirectory.clear();
        return;
    }
    bus = busNumber;
    ports = portList;
    configuration = configurationValue;
    interfaceNumber = number;
}

bool HidInterface::resolve(const std::string& sysfsRoot, const std::string& devRoot,
                           const std::string& nodeName, Depth depth, HidInterface& result)
{
    const std::string devicesRoot =
        SysfsFiles::stableRealPath(SysfsFiles::join(sysfsRoot, "devices"));
    if (devicesRoot.empty())
        return false;
    const std::string classDevice = classDevicePath(sysfsRoot, devicesRoot, nodeName);
    if (classDevice.empty() ||
        !SysfsFiles::isWithin(classDevice, devicesRoot) || classDevice == devicesRoot)
        return false;
    // <hid device>/hidraw/hidrawN
    const std::string hidDirectory = SysfsFiles::parent(SysfsFiles::parent(classDevice));
    if (!SysfsFiles::isWithin(hidDirectory, devicesRoot) || hidDirectory == devicesRoot)
        return false;
    // Every HID device the kernel makes carries HID_ID; for presence alone, or for a device
    // met before, that the device is still there is enough.
    const std::string uevent = SysfsFiles::join(hidDirectory, "uevent");
    HidInterface found;
    const bool known = depth == Depth::Full && knownChains().find(hidDirectory, found);
    std::string hidId;
    if (depth == Depth::HidDevice || known ? !SysfsFiles::exists(uevent)
                                           : !SysfsFiles::readUeventValue(uevent, "HID_ID", hidId))
        return false;
    found.nodeName = nodeName;
    found.devicePath = SysfsFiles::join(devRoot, nodeName);
    found.hidDirectory = hidDirectory;
    if (depth == Depth::HidDevice || known) {
        result = found;
        return true;
    }
    const std::string interfaceDirectory = SysfsFiles::parent(hidDirectory);
    const std::string deviceDirectory = SysfsFiles::parent(interfaceDirectory);
    if (SysfsFiles::isWithin(deviceDirectory, devicesRoot) &&
        hasDevType(interfaceDirectory, "usb_interface") &&
        hasDevType(deviceDirectory, "usb_device")) {
        found.usbInterfaceDirectory = interfaceDirectory;
        found.usbDeviceDirectory = deviceDirectory;
        found.parseUsbNames();
    }
    knownChains().keep(found.hidDirectory, found);
    result = found;
    return true;
}

std::vector<HidInterface> HidInterface::listPresent()
{
    const PlatformSettings& settings = PlatformSettings::instance();
    const std::string sysfsRoot = settings.sysfsRoot();
    const std::string devRoot = settings.devRoot();
    std::vector<HidInterface> result;
    for (const std::string& name : SysfsFiles::list(SysfsFiles::join(sysfsRoot, "class/hidraw"))) {
        HidInterface entry;
        if (isNodeName(name) && resolve(sysfsRoot, devRoot, name, Depth::Full, entry))
            result.push_back(entry);
    }
    std::sort(result.begin(), result.end(), listingLess);
    return result;
}

bool HidInterface::locate(const std::string& devicePath, HidInterface& found)
{
    std::string nodeName;
    if (!nodeNameFromPath(devicePath, nodeName))
        return false;
    const PlatformSettings& settings = PlatformSettings::instance();
    return resolve(settings.sysfsRoot(), settings.devRoot(), nodeName, Depth::Full, found);
}

// A presence check on every device command: one look at the node's class link answers it when
// the link still points where it did.
bool HidInterface::locateNode(const std::string& devicePath, HidInterface& found)
{
    std::string nodeName;
    if (!nodeNameFromPath(devicePath, nodeName))
        return false;
    const PlatformSettings& settings = PlatformSettings::instance();
    const std::string classDirectory = SysfsFiles::join(settings.sysfsRoot(), "class/hidraw");
    const std::string link = SysfsFiles::join(classDirectory, nodeName);
    std::string target;
    if (!SysfsFiles::readLinkIn(classDirectory, nodeName, target))
        return false;
    LocatedNode before;
    if (locatedNodes().find(link, before) && before.target == target) {
        found = before.found;
        return true;
    }
    if (!resolve(settings.sysfsRoot(), settings.devRoot(), nodeName, Depth::HidDevice, found))
        return false;
    locatedNodes().keep(link, {target, found});
    return true;
}

bool HidInterface::listingLess(const HidInterface& a, const HidInterface& b)
{
    if (a.isUsb() != b.isUsb())
        return a.isUsb();
    if (a.isUsb()) {
        if (a.bus != b.bus)
            return a.bus < b.bus;
        if (a.ports != b.ports)
            return a.ports < b.ports;
        if (a.configuration != b.configuration)
            return a.configuration < b.configuration;
        if (a.interfaceNumber != b.interfaceNumber)
            return a.interfaceNumber < b.interfaceNumber;
    }
    if (a.hidDirectory != b.hidDirectory)
        return SysfsFiles::naturalLess(a.hidDirectory, b.hidDirectory);
    return SysfsFiles::naturalLess(a.nodeName, b.nodeName);
}

} // namespace Platform
