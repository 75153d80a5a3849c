/*
 * Tests CUsbHidManager against a FakeSysfs tree of simulated keyboard interfaces. Each test builds
 * the devices, enumerates them through a filter that narrows only by interface name, and then
 * checks listing, reordering, removal, claims seen across managers, and the result codes of
 * device-change notifications. Claims are named mutexes placed in a temporary directory that init
 * sets for each test and cleanup clears, so several managers in one test see each other's claims.
 * The open handle counts on the simulated devices show whether the manager's pipes were opened or
 * closed.
 */
#include "CUsbHidDevice.h"
#include "CUsbHidManager.h"
#include "CUsbHidPipe.h"
#include "CUsbHidPipeDataHandler.h"
#include "UsbHidResult.h"

#include "FakeSysfs.h"
#include "PlatformConfig.h"
#include "UsbHidTestFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

using UsbHidTestFixture::Keyboard;
using UsbHidTestFixture::ProductIds;
using UsbHidTestFixture::ReplugAtNode;
using UsbHidTestFixture::Spec;

// The interface string every enumeration here filters on; the keyboards built below match it,
// since enumeration finds all three.
const QString KordalisIo = QStringLiteral("Kordalis IO");

// Three keyboards, product ids 1, 2 and 3 in device-tree order.
struct ThreeKeyboards
{
    // Adds one USB device per product id, each with one keyboard interface; devices.at(i) is then
    // the interface the manager lists at index i, as facadeSequence checks by path.
    ThreeKeyboards()
    {
        for (quint16 id = 1; id <= 3; ++id) {
            FakeSysfs::UsbDeviceSpec spec;
            spec.vendorId = 0x1D50;
            spec.productId = id;
            devices.append(sysfs.addInterface(sysfs.addUsbDevice(spec), Keyboard()));
        }
    }

    FakeSysfs sysfs;
    // Pointers returned by addInterface, in the order added; they are used only while sysfs,
    // declared before them, is alive.
    QList<SimulatedHidDevice*> devices;
};

// Vendor 0, product 0, an empty product string and extra -1 leave only the interface name to
// select devices; a failed QCOMPARE returns from this helper only, after marking the test failed.
void EnumerateKeyboards(CUsbHidManager& manager)
{
    manager.SetFilter(0, 0, QString(), KordalisIo, -1);
    QCOMPARE(manager.Enumerate(), int(USBHID_OK));
}

// A zeroed broadcast header typed as a device interface, with its size set, for passing to
// OnDeviceChange.
DEV_BROADCAST_HDR InterfaceHeader()
{
    DEV_BROADCAST_HDR header;
    memset(&header, 0, sizeof(header));
    header.dbch_size = sizeof(header);
    header.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    return header;
}

// A non-null HWND taken from the address of a static int, the same on every call; it names no real
// window, and these tests need only that it is not null.
HWND SomeWindow()
{
    static int window = 0;
    return reinterpret_cast<HWND>(&window);
}

// Accepts every report and keeps nothing; it exists only so Attach can start a read loop on a
// pipe.
class SilentHandler : public CUsbHidPipeDataHandler
{
public:
    bool HandleReport(CUsbHidReport*) override { return true; }
};

} // namespace

class TestCUsbHidManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void emptyManager();
    void setFilterKeepsTheLowByteOfExtra_data();
    void setFilterKeepsTheLowByteOfExtra();
    void facadeSequence();
    void enumerateWithoutBindingFails();
    void secondEnumerateReplacesTheDevices();
    void moveDevice();
    void removeDevice();
    void claimDevices_data();
    void claimDevices();
    void claimDevicesDropsTheUnclaimable();
    void removeClaimedElsewhere();
    void notificationRegistration();
    void deviceChangeCodes();
    void deviceChangePassedToEveryInterface();

private:
    // Made in init and deleted in cleanup, so each test function gets a fresh claim directory.
    QTemporaryDir* m_MutexDirectory = nullptr;
};

// Claims are named mutexes shared by every process of the user; a directory of its own keeps
// this test apart from the other test programs that run at the same time.
void TestCUsbHidManager::init()
{
    m_MutexDirectory = new QTemporaryDir;
    QVERIFY(m_MutexDirectory->isValid());
    Platform::SetMutexDirectory(m_MutexDirectory->path().toLocal8Bit().constData());
}

void TestCUsbHidManager::cleanup()
{
    // The directory is unset before the QTemporaryDir, whose destructor removes it, is deleted.
    Platform::SetMutexDirectory(nullptr);
    delete m_MutexDirectory;
    m_MutexDirectory = nullptr;
}

void TestCUsbHidManager::emptyManager()
{
    // On an empty manager each index-based call fails: a null device, false from remove and move,
    // -1 from IsClaimedElsewhere, and no claims or removals.
    CUsbHidManager manager;
    QCOMPARE(manager.GetDeviceCount(), 0);
    QCOMPARE(manager.GetDevice(0), static_cast<CUsbHidDevice*>(nullptr));
    QVERIFY(!manager.RemoveDevice(0));
    QVERIFY(!manager.MoveDevice(0, 0));
    QCOMPARE(manager.IsClaimedElsewhere(0), -1);
    QCOMPARE(manager.ClaimDevices(-1, 0), 0);
    QCOMPARE(manager.RemoveClaimedElsewhere(), 0);
}

void TestCUsbHidManager::setFilterKeepsTheLowByteOfExtra_data()
{
    // SetFilter keeps extra as a signed byte: 0x80 becomes -128, 0x1FF keeps 0xFF and reads -1,
    // and 0x105 keeps 0x05.
    QTest::addColumn<int>("extra");
    QTest::addColumn<int>("stored");
    QTest::newRow("-1") << -1 << -1;
    QTest::newRow("5") << 5 << 5;
    QTest::newRow("0x80") << 0x80 << -128;
    QTest::newRow("0x1FF") << 0x1FF << -1;
    QTest::newRow("0x105") << 0x105 << 5;
}

void TestCUsbHidManager::setFilterKeepsTheLowByteOfExtra()
{
    QFETCH(int, extra);
    QFETCH(int, stored);
    CUsbHidManager manager;
    manager.SetFilter(0x1D50, 0x6123, QStringLiteral("ZORBEL"), KordalisIo, extra);
    const UsbHidFilter_t filter = manager.GetFilter();
    QCOMPARE(int(filter.Extra), stored);
    QCOMPARE(filter.VendorId, quint16(0x1D50));
    QCOMPARE(filter.ProductId, quint16(0x6123));
    QCOMPARE(filter.Product, QStringLiteral("ZORBEL"));
    QCOMPARE(filter.Interface, KordalisIo);
}

// What the device facade does to connect: the first pipe of the first device is open and sized.
void TestCUsbHidManager::facadeSequence()
{
    ThreeKeyboards tree;
    CUsbHidManager manager;
    manager.SetFilter(0, 0, QString(), KordalisIo, -1);
    manager.RemoveAllDevices();
    manager.Enumerate();
    QCOMPARE(manager.GetDeviceCount(), 3);
    CUsbHidPipe* pipe = manager.GetDevice(0)->GetPipe(0);
    QVERIFY(pipe);
    QVERIFY(pipe->IsOpen());
    // 65 is the output report length, one report id byte in front of the 64 data bytes.
    QCOMPARE(int(pipe->InitOutputReport(nullptr)), 65);
    // The first listed pipe is the first keyboard added, so enumeration follows the tree's order.
    QCOMPARE(pipe->GetPath(), tree.devices.at(0)->nodePath());
}

// Without the HID libraries nothing can be listed, and no missing function is called.
void TestCUsbHidManager::enumerateWithoutBindingFails()
{
    ThreeKeyboards tree;
    // The platform layer reports this setupapi function as missing; the block below ends,
    // destroying its manager, before the function is restored.
    Platform::SetFunctionAbsent("setupapi.dll", "SetupDiGetClassDevsA", true);
    {
        CUsbHidManager manager;
        manager.SetFilter(0, 0, QString(), KordalisIo, -1);
        QCOMPARE(manager.Enumerate(), int(USBHID_ERROR_WAIT_FAILED));
        QCOMPARE(manager.GetDeviceCount(), 0);
        // With nothing enumerated, even mode 2 claims nothing and returns 0.
        QCOMPARE(manager.ClaimDevices(-1, 2), 0);
    }
    // Once restored, a new manager enumerates all three keyboards again.
    Platform::SetFunctionAbsent("setupapi.dll", "SetupDiGetClassDevsA", false);
    CUsbHidManager manager;
    EnumerateKeyboards(manager);
    QCOMPARE(manager.GetDeviceCount(), 3);
}

// Every device of the first enumeration is deleted, its pipes closed and their reading stopped.
void TestCUsbHidManager::secondEnumerateReplacesTheDevices()
{
    ThreeKeyboards tree;
    CUsbHidManager manager;
    EnumerateKeyboards(manager);
    SilentHandler handler;
    handler.SetPipe(manager.GetDevice(0)->GetPipe(0));
    // Starts a read loop on the first device's first pipe, which the re-enumeration below must
    // stop.
    QVERIFY(handler.Attach());

    EnumerateKeyboards(manager);
    QCOMPARE(manager.GetDeviceCount(), 3);
    // Deleting the old device detached the handler from its pipe.
    QCOMPARE(handler.GetPipe(), static_cast<CUsbHidPipe*>(nullptr));
    for (SimulatedHidDevice* device : tree.devices)
        QTRY_COMPARE(device->openHandleCount(), 3);

    manager.RemoveAllDevices();
    QCOMPARE(manager.GetDeviceCount(), 0);
    for (SimulatedHidDevice* device : tree.devices)
        QTRY_COMPARE(device->openHandleCount(), 0);
}

void TestCUsbHidManager::moveDevice()
{
    ThreeKeyboards tree;
    CUsbHidManager manager;
    EnumerateKeyboards(manager);
    // MoveDevice(from, to) takes the device at from and inserts it at to: moving 2 to 0 turns
    // {1,2,3} into {3,1,2}, and moving 0 to 2 restores it.
    QCOMPARE(ProductIds(manager), QList<quint16>({1, 2, 3}));
    QVERIFY(manager.MoveDevice(2, 0));
    QCOMPARE(ProductIds(manager), QList<quint16>({3, 1, 2}));
    QVERIFY(manager.MoveDevice(0, 2));
    QCOMPARE(ProductIds(manager), QList<quint16>({1, 2, 3}));
    // An index equal to the count is out of range on either side, and the order stays as it was.
    QVERIFY(!manager.MoveDevice(3, 0));
    QVERIFY(!manager.MoveDevice(0, 3));
    QCOMPARE(ProductIds(manager), QList<quint16>({1, 2, 3}));
}

void TestCUsbHidManager::removeDevice()
{
    ThreeKeyboards tree;
    CUsbHidManager manager;
    EnumerateKeyboards(manager);
    QVERIFY(!manager.RemoveDevice(5));
    QCOMPARE(ProductIds(manager), QList<quint16>({1, 2, 3}));
    // Removing index 1 drops product 2 and closes all of its handles.
    QVERIFY(manager.RemoveDevice(1));
    QCOMPARE(ProductIds(manager), QList<quint16>({1, 3}));
    QTRY_COMPARE(tree.devices.at(1)->openHandleCount(), 0);
}

void TestCUsbHidManager::claimDevices_data()
{
    // count -1 and 0 both claim all three, and 7 is capped at three; mode 0 keeps every device,
    // mode 2 keeps only the claimed, and mode 1 keeps all three here because none is unclaimable.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<quint16>>("remaining");
    QTest::newRow("all, claim only") << -1 << 0 << 3 << QList<quint16>({1, 2, 3});
    QTest::newRow("one, keep only claimed") << 1 << 2 << 1 << QList<quint16>({1});
    QTest::newRow("two, keep only claimed") << 2 << 2 << 2 << QList<quint16>({1, 2});
    QTest::newRow("one, drop unclaimable") << 1 << 1 << 1 << QList<quint16>({1, 2, 3});
    QTest::newRow("zero claims every one") << 0 << 2 << 3 << QList<quint16>({1, 2, 3});
    QTest::newRow("more than there are") << 7 << 0 << 3 << QList<quint16>({1, 2, 3});
}

void TestCUsbHidManager::claimDevices()
{
    QFETCH(int, count);
    QFETCH(int, mode);
    QFETCH(int, result);
    QFETCH(QList<quint16>, remaining);
    ThreeKeyboards tree;
    CUsbHidManager manager;
    EnumerateKeyboards(manager);
    QCOMPARE(manager.ClaimDevices(count, mode), result);
    QCOMPARE(ProductIds(manager), remaining);

    // A second manager in the same process sees the first manager's claims: devices before index
    // result are claimed, the rest are not.
    CUsbHidManager other;
    EnumerateKeyboards(other);
    for (int i = 0; i < other.GetDeviceCount(); ++i) {
        const bool claimedHere = i < result;
        QCOMPARE(other.IsClaimedElsewhere(quint8(i)), claimedHere ? 1 : 0);
    }
}

void TestCUsbHidManager::claimDevicesDropsTheUnclaimable()
{
    ThreeKeyboards tree;
    CUsbHidManager elsewhere;
    EnumerateKeyboards(elsewhere);
    // Product 1 is now claimed by another manager.
    QVERIFY(elsewhere.GetDevice(0)->Claim(true));

    CUsbHidManager dropping;
    EnumerateKeyboards(dropping);
    // Mode 1 skips and drops product 1, claims product 2 and returns 1, leaving {2,3}.
    QCOMPARE(dropping.ClaimDevices(1, 1), 1);
    QCOMPARE(ProductIds(dropping), QList<quint16>({2, 3}));

    CUsbHidManager onlyClaiming;
    EnumerateKeyboards(onlyClaiming);
    // Products 1 and 2 are claimed elsewhere, so only product 3 is claimed; mode 0 keeps all three
    // listed.
    QCOMPARE(onlyClaiming.ClaimDevices(-1, 0), 1);
    QCOMPARE(ProductIds(onlyClaiming), QList<quint16>({1, 2, 3}));
}

void TestCUsbHidManager::removeClaimedElsewhere()
{
    ThreeKeyboards tree;
    CUsbHidManager elsewhere;
    EnumerateKeyboards(elsewhere);
    QVERIFY(elsewhere.GetDevice(0)->Claim(true));
    QVERIFY(elsewhere.GetDevice(1)->Claim(true));

    CUsbHidManager manager;
    EnumerateKeyboards(manager);
    QCOMPARE(manager.IsClaimedElsewhere(0), 1);
    QCOMPARE(manager.IsClaimedElsewhere(2), 0);
    // An index past the last device gives -1, not 0.
    QCOMPARE(manager.IsClaimedElsewhere(3), -1);
    QCOMPARE(manager.RemoveClaimedElsewhere(), 2);
    QCOMPARE(ProductIds(manager), QList<quint16>({3}));
    // A manager's own claims do not count as held elsewhere, so it removes nothing.
    QCOMPARE(elsewhere.RemoveClaimedElsewhere(), 0);
}

void TestCUsbHidManager::notificationRegistration()
{
    CUsbHidManager manager;
    QCOMPARE(manager.UnregisterNotification(), int(USBHID_ERROR_NOT_REGISTERED));
    // A null window is refused and leaves the manager unregistered, as the next line's success
    // shows.
    QCOMPARE(manager.RegisterNotification(nullptr), int(USBHID_ERROR_NO_WINDOW));
    QCOMPARE(manager.RegisterNotification(SomeWindow()), int(USBHID_OK));
    QVERIFY(manager.IsNotificationRegistered());
    QCOMPARE(manager.RegisterNotification(SomeWindow()), int(USBHID_ERROR_ALREADY_REGISTERED));
    QCOMPARE(manager.UnregisterNotification(), int(USBHID_OK));
    QVERIFY(!manager.IsNotificationRegistered());
    QCOMPARE(manager.UnregisterNotification(), int(USBHID_ERROR_NOT_REGISTERED));
}

void TestCUsbHidManager::deviceChangeCodes()
{
    CUsbHidManager manager;
    DEV_BROADCAST_HDR header = InterfaceHeader();
    // Before registration every change is refused, even an arrival.
    QCOMPARE(manager.OnDeviceChange(DBT_DEVICEARRIVAL, &header), int(USBHID_ERROR_NOT_REGISTERED));
    QCOMPARE(manager.RegisterNotification(SomeWindow()), int(USBHID_OK));
    // Query-remove and node-change events are not handled; a port header or a null header gives
    // NO_CHANGE; a removal that touches none of the manager's devices gives OTHER_DEVICE.
    QCOMPARE(manager.OnDeviceChange(DBT_DEVICEQUERYREMOVE, &header), int(USBHID_EVENT_NOT_HANDLED));
    QCOMPARE(manager.OnDeviceChange(DBT_DEVNODES_CHANGED, &header), int(USBHID_EVENT_NOT_HANDLED));
    DEV_BROADCAST_HDR port = InterfaceHeader();
    port.dbch_devicetype = DBT_DEVTYP_PORT;
    QCOMPARE(manager.OnDeviceChange(DBT_DEVICEARRIVAL, &port), int(USBHID_NO_CHANGE));
    QCOMPARE(manager.OnDeviceChange(DBT_DEVICEARRIVAL, nullptr), int(USBHID_NO_CHANGE));
    QCOMPARE(manager.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, &header), int(USBHID_OTHER_DEVICE));
}

void TestCUsbHidManager::deviceChangePassedToEveryInterface()
{
    FakeSysfs sysfs;
    // Two interfaces on this USB device become one manager device with two pipes; the second USB
    // device becomes device 1.
    const int usb = sysfs.addUsbDevice({});
    auto* first = sysfs.addInterface(usb, Keyboard());
    auto* second = sysfs.addInterface(usb, Keyboard());
    auto* other = sysfs.addInterface(sysfs.addUsbDevice({}), Keyboard());
    CUsbHidManager manager;
    EnumerateKeyboards(manager);
    QCOMPARE(manager.RegisterNotification(SomeWindow()), int(USBHID_OK));
    DEV_BROADCAST_HDR header = InterfaceHeader();

    // With every interface still present, neither event changes anything.
    QCOMPARE(manager.OnDeviceChange(DBT_DEVICEARRIVAL, &header), int(USBHID_NO_CHANGE));
    QCOMPARE(manager.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, &header), int(USBHID_NO_CHANGE));

    const QString firstNode = first->nodePath();
    const QString secondNode = second->nodePath();
    first->unplug();
    second->unplug();
    // The removal closes both pipes of device 0 but keeps the device listed, and device 1's pipe
    // stays open.
    QCOMPARE(manager.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, &header), int(USBHID_DEVICE_CHANGED));
    QVERIFY(!manager.GetDevice(0)->GetPipe(0)->IsOpen());
    QVERIFY(!manager.GetDevice(0)->GetPipe(1)->IsOpen());
    QVERIFY(manager.GetDevice(1)->GetPipe(0)->IsOpen());
    QCOMPARE(manager.GetDeviceCount(), 2);

    // Closed interfaces whose paths are still absent: an arrival of someone else.
    QCOMPARE(manager.OnDeviceChange(DBT_DEVICEARRIVAL, &header), int(USBHID_OTHER_DEVICE));

    // QTRY retries until each interface can come back under the node path it had.
    QTRY_VERIFY(ReplugAtNode(first, firstNode));
    QTRY_VERIFY(ReplugAtNode(second, secondNode));
    // The arrival reopens both pipes; device 1, never closed, still has its three handles.
    QCOMPARE(manager.OnDeviceChange(DBT_DEVICEARRIVAL, &header), int(USBHID_DEVICE_CHANGED));
    QVERIFY(manager.GetDevice(0)->GetPipe(0)->IsOpen());
    QVERIFY(manager.GetDevice(0)->GetPipe(1)->IsOpen());
    QTRY_COMPARE(first->openHandleCount(), 3);
    QTRY_COMPARE(other->openHandleCount(), 3);
}

QTEST_GUILESS_MAIN(TestCUsbHidManager)
#include "tst_cusbhidmanager.moc"
