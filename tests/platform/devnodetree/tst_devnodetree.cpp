// The configuration manager's device tree over sysfs: locating the root and walking it.

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include "FakeSysfs.h"

#include <QtTest>

#include <set>
#include <vector>

namespace {

// Pre-order walk as the transport sorts its devices; every devnode in meeting order.
std::vector<DEVINST> walkTree()
{
    // The walk starts at the root, which CM_Locate_DevNodeA finds from a null instance id. If the
    // root cannot be located, the result is empty, and the callers' size and membership checks
    // then fail.
    std::vector<DEVINST> order;
    DEVINST node = 0;
    if (CM_Locate_DevNodeA(&node, nullptr, 0) != CR_SUCCESS)
        return order;
    for (;;) {
        order.push_back(node);
        // The 1000-node cap keeps a child or sibling cycle from looping forever. Callers assert
        // that the size stays below 1000.
        if (order.size() > 1000)
            return order; // a cycle: fail below
        DEVINST next = 0;
        // A node with a child is left for that child before its siblings are tried, which makes
        // the order pre-order.
        if (CM_Get_Child(&next, node, 0) == CR_SUCCESS) {
            node = next;
            continue;
        }
        // Once a node has no child, the walk takes its next sibling, or climbs to the parent and
        // retries there. The root has no sibling, and CM_Get_Parent fails on it, so the walk ends
        // after climbing back to the root.
        for (;;) {
            if (CM_Get_Sibling(&next, node, 0) == CR_SUCCESS) {
                node = next;
                break;
            }
            if (CM_Get_Parent(&next, node, 0) != CR_SUCCESS)
                return order;
            node = next;
        }
    }
}

// Collects the devnode that owns each present HID-class device interface, in the order
// SetupDiEnumDeviceInterfaces yields them.
std::vector<DEVINST> hidDevNodes()
{
    std::vector<DEVINST> nodes;
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set =
        SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data); ++i) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        DWORD required = 0;
        // The call has no buffer and a zero size, and its return value is ignored. It is made only
        // so that info is filled, and info.DevInst is the devnode that is kept.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, &info);
        nodes.push_back(info.DevInst);
    }
    SetupDiDestroyDeviceInfoList(set);
    return nodes;
}

// parent is preset to 0, so a failed lookup comes back as 0 when the call leaves the value
// untouched.
DEVINST parentOf(DEVINST node)
{
    DEVINST parent = 0;
    CM_Get_Parent(&parent, node, 0);
    return parent;
}

} // namespace

class tst_DevNodeTree : public QObject
{
    Q_OBJECT

private:
    // init creates a new fake tree for each test and cleanup deletes it, so no test sees another
    // test's devices.
    FakeSysfs* m_sysfs = nullptr;

    // Adds one USB device at the given bus and port path. Each interface added to it gets the same
    // vendor descriptor, and each one shows up as a HID device.
    void addDevice(int bus, const QString& ports, int interfaces = 1)
    {
        FakeSysfs::UsbDeviceSpec spec;
        spec.bus = bus;
        spec.portPath = ports;
        const int usb = m_sysfs->addUsbDevice(spec);
        for (int i = 0; i < interfaces; ++i)
            m_sysfs->addInterface(usb, {FakeSysfs::vendorDescriptor(8, 8)});
    }

private slots:
    void init() { m_sysfs = new FakeSysfs; }
    void cleanup()
    {
        delete m_sysfs;
        m_sysfs = nullptr;
    }

    void rootHasNoParent()
    {
        DEVINST root = 0;
        // A null id and an empty id both locate the same root.
        QCOMPARE(CM_Locate_DevNodeA(&root, nullptr, 0), CONFIGRET(CR_SUCCESS));
        DEVINST same = 0;
        QCOMPARE(CM_Locate_DevNodeA(&same, const_cast<char*>(""), 0), CONFIGRET(CR_SUCCESS));
        QCOMPARE(same, root);
        // The value 123 is set first so the check shows that a failed lookup resets the output to
        // 0.
        DEVINST parent = 123;
        QCOMPARE(CM_Get_Parent(&parent, root, 0), CONFIGRET(CR_NO_SUCH_DEVNODE));
        QCOMPARE(parent, DEVINST(0));
        QCOMPARE(CM_Get_Sibling(&parent, root, 0), CONFIGRET(CR_NO_SUCH_DEVNODE));
    }

    void walkMeetsDevicesInNumericPortOrderAndEndsAtTheRoot()
    {
        // Devices are added out of order. Numeric order puts port 2 before port 10 on bus 1,
        // whereas comparing the strings would put "10" first.
        addDevice(1, "10");
        addDevice(2, "1");
        addDevice(1, "2", 2);
        addDevice(1, "3.1"); // behind a hub on port 3
        const std::vector<DEVINST> order = walkTree();
        QVERIFY(order.size() < 1000);
        // The set has the same size as the walk, so no devnode was met twice.
        QCOMPARE(std::set<DEVINST>(order.begin(), order.end()).size(), order.size());

        const std::vector<DEVINST> hid = hidDevNodes(); // in listing order
        // Five HID devices are expected: one each for ports 10, 1 and 3.1, and two for the device
        // on port 2, which has two interfaces.
        QCOMPARE(int(hid.size()), 5);
        std::vector<size_t> positions;
        for (DEVINST node : hid) {
            auto it = std::find(order.begin(), order.end(), node);
            QVERIFY(it != order.end());
            positions.push_back(size_t(it - order.begin()));
        }
        // The walk meets the HID devices in the same order as the listing.
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        // HID device, USB interface, USB device: parents are met before their children.
        for (DEVINST node : hid) {
            // Two parent steps climb from the HID devnode through its USB interface to the USB
            // device.
            const DEVINST interface = parentOf(node);
            const DEVINST device = parentOf(interface);
            const auto at = [&order](DEVINST n) {
                return std::find(order.begin(), order.end(), n);
            };
            QVERIFY(at(device) < at(interface));
            QVERIFY(at(interface) < at(node));
        }
    }

    void hidDeviceIsALeaf()
    {
        addDevice(1, "1");
        const DEVINST hid = hidDevNodes().front();
        DEVINST child = 99;
        // The hidraw class device below it is an interface, not a devnode.
        QCOMPARE(CM_Get_Child(&child, hid, 0), CONFIGRET(CR_NO_SUCH_DEVNODE));
    }

    void badArguments_data()
    {
        QTest::addColumn<int>("call");
        QTest::newRow("child") << 0;
        QTest::newRow("sibling") << 1;
        QTest::newRow("parent") << 2;
    }
    void badArguments()
    {
        QFETCH(int, call);
        addDevice(1, "1");
        using Fn = CONFIGRET(WINAPI*)(PDEVINST, DEVINST, ULONG);
        // The table follows the data rows, so row 0 calls CM_Get_Child, row 1 CM_Get_Sibling and
        // row 2 CM_Get_Parent.
        const Fn functions[] = {CM_Get_Child, CM_Get_Sibling, CM_Get_Parent};
        const Fn fn = functions[call];
        const DEVINST hid = hidDevNodes().front();
        DEVINST out = 0;
        QCOMPARE(fn(nullptr, hid, 0), CONFIGRET(CR_INVALID_POINTER));
        QCOMPARE(fn(&out, hid, 1), CONFIGRET(CR_INVALID_FLAG));
        QCOMPARE(fn(&out, 0xFFFFFF, 0), CONFIGRET(CR_INVALID_DEVNODE));
        QCOMPARE(CM_Locate_DevNodeA(nullptr, nullptr, 0), CONFIGRET(CR_INVALID_POINTER));
        QCOMPARE(CM_Locate_DevNodeA(&out, nullptr, 0x100), CONFIGRET(CR_INVALID_FLAG));
        // An id that is neither null nor empty is not matched to any devnode.
        QCOMPARE(CM_Locate_DevNodeA(&out, const_cast<char*>("USB\\VID_1209"), 0),
                 CONFIGRET(CR_NO_SUCH_DEVNODE));
    }

    // Each walk reads the tree afresh; within one, a sibling that has gone is not answered.
    void walksFollowChanges()
    {
        addDevice(1, "1");
        addDevice(1, "2");
        addDevice(1, "3");
        const size_t before = walkTree().size();
        addDevice(1, "4");
        // A device with one interface adds three devnodes to the walk.
        QCOMPARE(walkTree().size(), before + 3); // USB device, interface, HID device
        const std::vector<DEVINST> hid = hidDevNodes();
        // Both values are USB devices on bus 1, for ports 1 and 3, found by climbing two levels
        // from their HID devices.
        const DEVINST first = parentOf(parentOf(hid[0]));
        const DEVINST third = parentOf(parentOf(hid[2]));
        DEVINST root = 0;
        QCOMPARE(CM_Locate_DevNodeA(&root, nullptr, 0), CONFIGRET(CR_SUCCESS));
        DEVINST child = 0;
        // Asking the shared parent for its first child confirms that the device on port 1 comes
        // first.
        QCOMPARE(CM_Get_Child(&child, parentOf(first), 0), CONFIGRET(CR_SUCCESS));
        QCOMPARE(child, first);
        const QString second =
            m_sysfs->usbDevicePath(2); // removed by hand, as a device the kernel dropped
        QVERIFY(QDir(second).removeRecursively());
        DEVINST next = 0;
        // The sibling lookup reads the directory again, so the device on port 2, now gone, is
        // skipped and the device on port 3 follows port 1.
        QCOMPARE(CM_Get_Sibling(&next, first, 0), CONFIGRET(CR_SUCCESS));
        QCOMPARE(next, third);
    }

    void goneDevNodesAreInvalid()
    {
        FakeSysfs::UsbDeviceSpec spec;
        const int usb = m_sysfs->addUsbDevice(spec);
        SimulatedHidDevice* device =
            m_sysfs->addInterface(usb, {FakeSysfs::vendorDescriptor(8, 8)});
        const DEVINST hid = hidDevNodes().front();
        const DEVINST interface = parentOf(hid);
        // Unplugging invalidates the HID devnode itself, while its interface stays valid but has
        // no child left.
        device->unplug();
        DEVINST out = 0;
        QCOMPARE(CM_Get_Parent(&out, hid, 0), CONFIGRET(CR_INVALID_DEVNODE));
        QCOMPARE(CM_Get_Child(&out, interface, 0), CONFIGRET(CR_NO_SUCH_DEVNODE));
        device->replug();
        const DEVINST newHid = hidDevNodes().front();
        // The interface devnode keeps its handle across the replug.
        QVERIFY(newHid != hid); // a new HID device directory
        QCOMPARE(parentOf(newHid), interface);
    }
};

// Generates a main that runs every private slot without a GUI application.
QTEST_GUILESS_MAIN(tst_DevNodeTree)
#include "tst_devnodetree.moc"
