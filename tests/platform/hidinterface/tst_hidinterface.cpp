// Listing HID interfaces through SetupAPI: order, the detail size protocol, presence.

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>
extern "C" {
#include <hidpi.h>
#include <hidsdi.h>
}

#include "FakeSysfs.h"

#include <QtTest>

#include <cstddef>
#include <vector>

namespace {

GUID hidGuid()
{
    // The HID interface class GUID; each SetupAPI set and enumeration below filters on it, and
    // otherClassesListNothing shows that a different GUID finds nothing.
    GUID guid;
    HidD_GetHidGuid(&guid);
    return guid;
}

// One enumerated interface: the device path from its detail data and the devnode returned with it,
// which interfacesOfOneDeviceShareTheGrandparent walks up from.
struct Listed
{
    QString path;
    DEVINST devInst = 0;
};

// Lists present HID interfaces in the order the set yields them, with the two-call detail protocol
// for each index. Returns an empty vector if the set cannot be created, and skips an interface
// whose second detail call fails instead of ending the listing.
std::vector<Listed> listInterfaces()
{
    std::vector<Listed> result;
    const GUID guid = hidGuid();
    HDEVINFO set =
        SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return result;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // The loop ends at the first index the enumeration rejects; detailSizeProtocol shows this is
    // ERROR_NO_MORE_ITEMS one past the last interface.
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data); ++index) {
        DWORD required = 0;
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        // The first call passes no buffer, so it fails with ERROR_INSUFFICIENT_BUFFER and only
        // fills required (and info); its result is ignored for that reason.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, &info);
        std::vector<char> storage(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
        // cbSize is the fixed struct size, not the buffer size; detailSizeProtocol shows that any
        // other value is rejected with ERROR_INVALID_USER_BUFFER.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &info))
            result.push_back(
                {QString::fromLatin1(static_cast<const char*>(detail->DevicePath)), info.DevInst});
    }
    // After this the set handle is dead; a second destroy fails with ERROR_INVALID_HANDLE.
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

// Same two-call protocol as listInterfaces, but for a record the caller already holds and without
// devnode data; a null QString means the second call failed. The buffer gets one byte more than
// required, but only required is passed as its size.
QString detailPath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data)
{
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    std::vector<char> storage(required + 1);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
        return QString();
    return QString::fromLatin1(static_cast<const char*>(detail->DevicePath));
}

// Two CM_Get_Parent steps up from an interface devnode. Return codes are not checked, and both
// variables start at 0.
DEVINST grandparent(DEVINST node)
{
    DEVINST parent = 0;
    DEVINST result = 0;
    CM_Get_Parent(&parent, node, 0);
    CM_Get_Parent(&result, parent, 0);
    return result;
}

} // namespace

class tst_HidInterface : public QObject
{
    Q_OBJECT

private:
    // Created in init and deleted in cleanup, so each test function starts from an empty simulated
    // tree.
    FakeSysfs* m_sysfs = nullptr;

    // Adds one USB device on the given bus and port path with `interfaces` vendor interfaces, and
    // returns the first interface created, or null when interfaces is 0.
    SimulatedHidDevice* addDevice(int bus, const QString& ports, int interfaces = 1)
    {
        FakeSysfs::UsbDeviceSpec spec;
        spec.bus = bus;
        spec.portPath = ports;
        const int usb = m_sysfs->addUsbDevice(spec);
        SimulatedHidDevice* first = nullptr;
        for (int i = 0; i < interfaces; ++i) {
            SimulatedHidDevice* device =
                m_sysfs->addInterface(usb, {FakeSysfs::vendorDescriptor(8, 8)});
            if (!first)
                first = device;
        }
        return first;
    }

private slots:
    void init() { m_sysfs = new FakeSysfs; }
    void cleanup()
    {
        delete m_sysfs;
        m_sysfs = nullptr;
    }

    void noInterfacesListsNothing() { QVERIFY(listInterfaces().empty()); }

    void listedInBusPortConfigurationInterfaceOrder()
    {
        // Created in an order that neither hidraw numbers nor plain name order would restore.
        addDevice(2, "1");
        addDevice(1, "10");
        addDevice(1, "3.1"); // behind a hub on port 3
        addDevice(1, "2", 2);
        // The expected order goes by bus, then port path compared by number: on bus 1, port 2
        // comes before 3.1, which comes before 10; the two interfaces of 1-2 follow as 1.0, then
        // 1.1.
        const auto listed = listInterfaces();
        QCOMPARE(int(listed.size()), 5);
        QStringList interfaceDirs;
        for (const Listed& entry : listed) {
            // The last path segment names a hidraw node. The third-from-last component of the
            // directory holding its class symlink target is the USB interface name, such as
            // 1-2:1.0.
            const QString node = entry.path.section('/', -1);
            interfaceDirs << QFileInfo(QFile::symLinkTarget(m_sysfs->sysfsRoot() +
                                                            "/class/hidraw/" + node))
                                 .dir()
                                 .absolutePath()
                                 .section('/', -3, -3);
        }
        QCOMPARE(interfaceDirs,
                 QStringList({"1-2:1.0", "1-2:1.1", "1-3.1:1.0", "1-10:1.0", "2-1:1.0"}));
    }

    void interfacesOfOneDeviceShareTheGrandparent()
    {
        addDevice(1, "1", 2);
        addDevice(1, "2");
        const auto listed = listInterfaces();
        QCOMPARE(int(listed.size()), 3);
        // Interfaces of one device have separate devnodes but the same grandparent, and the device
        // on port 2 has a different one. The nonzero check keeps two failed walks from passing as
        // equal.
        QVERIFY(listed[0].devInst != listed[1].devInst);
        QCOMPARE(grandparent(listed[0].devInst), grandparent(listed[1].devInst));
        QVERIFY(grandparent(listed[0].devInst) != grandparent(listed[2].devInst));
        QVERIFY(grandparent(listed[0].devInst) != 0);
    }

    void detailSizeProtocol()
    {
        SimulatedHidDevice* device = addDevice(1, "1");
        const GUID guid = hidGuid();
        HDEVINFO set =
            SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        QVERIFY(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
        // A present interface must carry the active flag.
        QCOMPARE(data.Flags & SPINT_ACTIVE, DWORD(SPINT_ACTIVE));

        const QByteArray path = device->nodePath().toLocal8Bit();
        // Header up to DevicePath, plus the path bytes, plus one NUL; for a 40-byte path this is
        // the offset plus 41.
        const DWORD expected =
            DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
        DWORD required = 0;
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        // The size query has to fail, and yet still fill required and the devnode in info.
        QVERIFY(!SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, &info));
        QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        QCOMPARE(required, expected);
        QVERIFY(info.DevInst != 0);

        // Eight guard bytes of 0x7F past expected show whether anything is written beyond the
        // length passed in.
        std::vector<char> storage(expected + 8, '\x7F');
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
        detail->cbSize = 5; // the 32-bit size is wrong here
        QVERIFY(!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, expected, nullptr, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        // One byte short, which leaves no room for the terminator, is rejected even with a correct
        // cbSize.
        QVERIFY(
            !SetupDiGetDeviceInterfaceDetailA(set, &data, detail, expected - 1, nullptr, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        QVERIFY(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, expected, nullptr, nullptr));
        QCOMPARE(QByteArray(detail->DevicePath), path);
        // The byte just past the given length still holds the guard value.
        QCOMPARE(storage[expected], '\x7F');

        QVERIFY(!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 1, &data));
        QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
        // Enumeration checks data.cbSize too; 8 is not the size of SP_DEVICE_INTERFACE_DATA.
        data.cbSize = 8;
        QVERIFY(!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
        QVERIFY(SetupDiDestroyDeviceInfoList(set));
        QVERIFY(!SetupDiDestroyDeviceInfoList(set));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }

    void otherClassesListNothing()
    {
        addDevice(1, "1");
        const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
        HDEVINFO set =
            SetupDiGetClassDevsA(&other, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        QVERIFY(set != INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        // The set for an unknown class is created and valid; only its enumeration is empty.
        QVERIFY(!SetupDiEnumDeviceInterfaces(set, nullptr, &other, 0, &data));
        QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
        SetupDiDestroyDeviceInfoList(set);
    }

    void openDeviceInterfaceTellsPresence()
    {
        SimulatedHidDevice* device = addDevice(1, "1");
        const QByteArray path = device->nodePath().toLocal8Bit();
        // Builds a fresh set on each call, so the result reflects the tree at that moment; found
        // needs both a successful open by path and the active flag.
        const auto present = [&path] {
            const GUID guid = hidGuid();
            HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr,
                                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            const bool found = SetupDiOpenDeviceInterfaceA(set, path.constData(), 0, &data) &&
                               (data.Flags & SPINT_ACTIVE);
            SetupDiDestroyDeviceInfoList(set);
            return found;
        };
        QVERIFY(present());
        device->unplug();
        QVERIFY(!present());
        // An unplugged interface is also gone from enumeration, not only from opening by path.
        QVERIFY(listInterfaces().empty());
        device->replug();
        QCOMPARE(device->nodePath().toLocal8Bit(), path); // nothing held the old node open
        QVERIFY(present());
    }

    // A set lists its interfaces when first enumerated: a record that opening an interface
    // gave before still names that interface afterwards.
    void openedRecordSurvivesTheListing()
    {
        addDevice(1, "1");
        SimulatedHidDevice* second = addDevice(1, "2");
        const QByteArray path = second->nodePath().toLocal8Bit();
        const GUID guid = hidGuid();
        HDEVINFO set =
            SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA opened{};
        opened.cbSize = sizeof opened;
        QVERIFY(SetupDiOpenDeviceInterfaceA(set, path.constData(), 0, &opened));
        SP_DEVICE_INTERFACE_DATA member{};
        member.cbSize = sizeof member;
        QStringList paths;
        for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &member);
             ++index)
            paths << detailPath(set, member);
        QCOMPARE(paths.size(), 2); // listed once each, the opened one in its listing place
        QCOMPARE(paths.at(1), QString::fromLocal8Bit(path));
        // The record from the earlier open still resolves to the second device's path after the
        // set has been listed.
        QCOMPARE(detailPath(set, opened), QString::fromLocal8Bit(path));
        SetupDiDestroyDeviceInfoList(set);
    }

    void replugWhileHandleOpenGetsANewNode()
    {
        SimulatedHidDevice* device = addDevice(1, "1");
        const QString oldPath = device->nodePath();
        // This handle stays open across unplug and replug, unlike in
        // openDeviceInterfaceTellsPresence, where the path came back unchanged.
        HANDLE h = CreateFileA(oldPath.toLocal8Bit().constData(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        device->unplug();
        device->replug();
        // While the old node is held open, the replugged device gets a new node path, and only
        // that path is listed.
        QVERIFY(device->nodePath() != oldPath);
        const auto listed = listInterfaces();
        QCOMPARE(int(listed.size()), 1);
        QCOMPARE(listed[0].path, device->nodePath());
        QCOMPARE(CreateFileA(oldPath.toLocal8Bit().constData(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr),
                 INVALID_HANDLE_VALUE);
        CloseHandle(h);
        // QTRY_COMPARE polls until timeout, so the count may reach zero some time after
        // CloseHandle returns.
        QTRY_COMPARE(device->openHandleCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_HidInterface)
#include "tst_hidinterface.moc"
