/*
 * Tests of the single-interface class against the fake sysfs tree: opening and closing a node, the
 * report lengths and input queues set up on open, presence checks, and how device-change notices
 * close the interface and reopen it at its saved path. Each test builds its own tree with one USB
 * device and one interface and opens that interface's node path as Latin-1 bytes. Handle counts
 * are polled with QTRY because the simulated device counts handles on its own thread.
 */
#include "CUsbHid.h"
#include "UsbHidLibraries.h"
#include "UsbHidResult.h"

#include "FakeSysfs.h"
#include "UsbHidTestFixture.h"

#include <QtTest>

#include <cstring>

namespace {

using UsbHidTestFixture::NoDevInfo;
using UsbHidTestFixture::ReplugAtNode;
using UsbHidTestFixture::Spec;

// An interface that shows its handles.
class PeekingHid : public CUsbHid
{
public:
    // Reads the handle members directly, so a test can query each handle's own input queue.
    HANDLE SyncHandle() const { return m_SyncHandle; }
    HANDLE ReadHandle() const { return m_ReadHandle; }
};

ULONG InputBuffers(HANDLE handle)
{
    ULONG count = 0;
    // A failed query gives 0, so it never passes a comparison with a non-zero count.
    return LibHidD_GetNumInputBuffers(handle, &count) ? count : 0;
}

} // namespace

class TestCUsbHid : public QObject
{
    Q_OBJECT

private slots:
    void openOfMissingPathFails();
    void openReadsCapsAndCloseKeepsSavedPath();
    void openTwiceKeepsTheFirstHandles();
    void openRaisesTheInputQueues();
    void presence();
    void deviceChangeSequence();
    void removalSeenByClosedInterface();
    void arrivalOfOtherInterface();
};

void TestCUsbHid::openOfMissingPathFails()
{
    FakeSysfs sysfs;
    QVERIFY(sysfs.isValid());
    CUsbHid hid;
    // No interface was added, so this node does not exist and the open must fail.
    const QByteArray path = (sysfs.devRoot() + QStringLiteral("/hidraw9")).toLatin1();
    QCOMPARE(hid.Open(path.constData(), NoDevInfo()), int(USBHID_ERROR_OPEN_FAILED));
    QVERIFY(!hid.IsOpen());
    QCOMPARE(hid.Close(), int(USBHID_ERROR_NOT_OPEN));
    // Only a successful open sets the saved path; a failed one leaves it empty.
    QVERIFY(hid.GetSavedPath().isEmpty());
}

void TestCUsbHid::openReadsCapsAndCloseKeepsSavedPath()
{
    FakeSysfs sysfs;
    const int usb = sysfs.addUsbDevice({});
    auto* device =
        sysfs.addInterface(usb, Spec(FakeSysfs::vendorDescriptor(64, 32, 8), "Kordalis IO"));
    const QByteArray path = device->nodePath().toLatin1();
    CUsbHid hid;

    QCOMPARE(hid.Open(path.constData(), NoDevInfo()), int(USBHID_OK));
    QVERIFY(hid.IsOpen());
    QCOMPARE(hid.GetPath(), device->nodePath());
    // Each length is the data size given to the descriptor plus one leading report-id byte: 64
    // gives 65, 32 gives 33, 8 gives 9.
    QCOMPARE(int(hid.GetCaps().InputReportByteLength), 65);
    QCOMPARE(int(hid.GetCaps().OutputReportByteLength), 33);
    QCOMPARE(int(hid.GetCaps().FeatureReportByteLength), 9);
    // An open interface holds three handles on its node; QTRY waits for the device's thread to
    // count them.
    QTRY_COMPARE(device->openHandleCount(), 3);

    QCOMPARE(hid.Close(), int(USBHID_OK));
    QVERIFY(!hid.IsOpen());
    QVERIFY(hid.GetPath().isEmpty());
    // Close clears the current path but keeps it as the saved path, which the arrival handling in
    // deviceChangeSequence needs to reopen the same node.
    QCOMPARE(hid.GetSavedPath(), device->nodePath());
    QTRY_COMPARE(device->openHandleCount(), 0);
    // A second close reports not open rather than succeeding again.
    QCOMPARE(hid.Close(), int(USBHID_ERROR_NOT_OPEN));
}

// A second open of an open interface must not lose the handles it holds.
void TestCUsbHid::openTwiceKeepsTheFirstHandles()
{
    FakeSysfs sysfs;
    auto* device =
        sysfs.addInterface(sysfs.addUsbDevice({}), Spec(FakeSysfs::vendorDescriptor(8, 8)));
    const QByteArray path = device->nodePath().toLatin1();
    {
        CUsbHid hid;
        QCOMPARE(hid.Open(path.constData(), NoDevInfo()), int(USBHID_OK));
        // The second open fails while the first stays in place, so the count stays at three, not
        // six.
        QCOMPARE(hid.Open(path.constData(), NoDevInfo()), int(USBHID_ERROR_OPEN_FAILED));
        QVERIFY(hid.IsOpen());
        QTRY_COMPARE(device->openHandleCount(), 3);
    }
    // Leaving the scope destroys the interface, which must close all three handles.
    QTRY_COMPARE(device->openHandleCount(), 0);
}

// Each handle has an input queue of its own; the read handle's is the one reports wait in.
void TestCUsbHid::openRaisesTheInputQueues()
{
    FakeSysfs sysfs;
    auto* device = sysfs.addInterface(sysfs.addUsbDevice({}),
                                      Spec(FakeSysfs::vendorDescriptor(64, 64), "Kordalis IO"));
    const QByteArray path = device->nodePath().toLatin1();
    PeekingHid hid;
    QCOMPARE(hid.Open(path.constData(), NoDevInfo()), int(USBHID_OK));
    // The sync handle and the read handle are each raised to 200 input buffers on open.
    QCOMPARE(InputBuffers(hid.SyncHandle()), ULONG(200));
    QCOMPARE(InputBuffers(hid.ReadHandle()), ULONG(200));
}

void TestCUsbHid::presence()
{
    FakeSysfs sysfs;
    auto* device =
        sysfs.addInterface(sysfs.addUsbDevice({}), Spec(FakeSysfs::vendorDescriptor(8, 8)));
    const QByteArray path = device->nodePath().toLatin1();
    CUsbHid hid;
    // Before any open there is nothing to check, so the interface reports itself gone.
    QCOMPARE(hid.CheckPresent(), int(USBHID_DEVICE_GONE));
    // IsInterfacePresent checks a path without opening it.
    QCOMPARE(hid.IsInterfacePresent(path.constData()), int(USBHID_OK));
    QCOMPARE(hid.Open(path.constData(), NoDevInfo()), int(USBHID_OK));
    QCOMPARE(hid.CheckPresent(), int(USBHID_OK));
    device->unplug();
    QCOMPARE(hid.CheckPresent(), int(USBHID_DEVICE_GONE));
    QCOMPARE(hid.IsInterfacePresent(path.constData()), int(USBHID_DEVICE_GONE));
    // An empty path counts as absent.
    QCOMPARE(hid.IsInterfacePresent(""), int(USBHID_DEVICE_GONE));
}

void TestCUsbHid::deviceChangeSequence()
{
    FakeSysfs sysfs;
    auto* device =
        sysfs.addInterface(sysfs.addUsbDevice({}), Spec(FakeSysfs::vendorDescriptor(8, 8)));
    const QByteArray path = device->nodePath().toLatin1();
    CUsbHid hid;
    QCOMPARE(hid.Open(path.constData(), NoDevInfo()), int(USBHID_OK));

    // While the device is still present, neither notice concerns this interface, and it stays
    // open.
    QCOMPARE(hid.OnDeviceChange(DBT_DEVICEARRIVAL), int(USBHID_NO_CHANGE));
    QCOMPARE(hid.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE), int(USBHID_NO_CHANGE));
    QVERIFY(hid.IsOpen());

    device->unplug();
    // After the unplug, the removal notice closes the interface and reports it gone.
    QCOMPARE(hid.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE), int(USBHID_DEVICE_GONE));
    QVERIFY(!hid.IsOpen());
    QTRY_COMPARE(device->openHandleCount(), 0);
    // With the device still unplugged, an arrival must belong to some other device.
    QCOMPARE(hid.OnDeviceChange(DBT_DEVICEARRIVAL), int(USBHID_OTHER_DEVICE));

    // The fixture may give the replugged device a new node until every old handle is closed, so
    // this retries until the saved path comes back.
    QTRY_VERIFY(ReplugAtNode(device, QString::fromLatin1(path)));
    // The arrival now finds the saved path present and reopens it with all three handles.
    QCOMPARE(hid.OnDeviceChange(DBT_DEVICEARRIVAL), int(USBHID_DEVICE_REOPENED));
    QVERIFY(hid.IsOpen());
    QCOMPARE(hid.GetPath(), QString::fromLatin1(path));
    QTRY_COMPARE(device->openHandleCount(), 3);
}

void TestCUsbHid::removalSeenByClosedInterface()
{
    FakeSysfs sysfs;
    auto* device =
        sysfs.addInterface(sysfs.addUsbDevice({}), Spec(FakeSysfs::vendorDescriptor(8, 8)));
    const QByteArray path = device->nodePath().toLatin1();
    CUsbHid hid;
    QCOMPARE(hid.Open(path.constData(), NoDevInfo()), int(USBHID_OK));
    QCOMPARE(hid.Close(), int(USBHID_OK));
    device->unplug();
    // A closed interface does not take a removal as its own and reports that it is not open.
    QCOMPARE(hid.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE), int(USBHID_ERROR_NOT_OPEN));
}

// An interface that never opened has no saved path: any arrival is someone else's.
void TestCUsbHid::arrivalOfOtherInterface()
{
    FakeSysfs sysfs;
    sysfs.addInterface(sysfs.addUsbDevice({}), Spec(FakeSysfs::vendorDescriptor(8, 8)));
    CUsbHid hid;
    QCOMPARE(hid.OnDeviceChange(DBT_DEVICEARRIVAL), int(USBHID_OTHER_DEVICE));
    QVERIFY(!hid.IsOpen());
}

QTEST_GUILESS_MAIN(TestCUsbHid)
#include "tst_cusbhid.moc"
