/*
 * Tests of the device object that groups one USB device's matching interfaces as pipes and holds a
 * claim on it. Each test enumerates the fake tree through one or more managers filtered to the
 * keyboard's interface string, then checks pipe indexes, pipe removal and claims. Claims are named
 * mutexes, so init points them at a fresh temporary directory for each test and cleanup clears
 * that setting before the directory goes.
 */
#include "CUsbHidDevice.h"
#include "CUsbHidManager.h"
#include "CUsbHidPipe.h"
#include "UsbHidResult.h"

#include "FakeSysfs.h"
#include "PlatformConfig.h"
#include "UsbHidTestFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

using UsbHidTestFixture::Keyboard;
using UsbHidTestFixture::Spec;

// Every manager that enumerates the tree holds its own device object for the same keyboard.
void EnumerateKeyboards(CUsbHidManager& manager)
{
    // Zero ids and an empty product string accept any device; only the interface string must
    // match, with an extra of -1, which matches in filterFields.
    manager.SetFilter(0, 0, QString(), QStringLiteral("Kordalis IO"), -1);
    manager.Enumerate();
}

} // namespace

class TestCUsbHidDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pipeListPositions();
    void removingAPipeClosesIt();
    void claimIsHeldOnce();
    void claimSharedByName();
    void claimedElsewhere();
    void destructionReleasesTheClaim();

private:
    // Created in init and deleted in cleanup, once for each test function.
    QTemporaryDir* m_MutexDirectory = nullptr;
};

// Claims are named mutexes shared by every process of the user; a directory of its own keeps
// this test apart from the other test programs that run at the same time.
void TestCUsbHidDevice::init()
{
    m_MutexDirectory = new QTemporaryDir;
    QVERIFY(m_MutexDirectory->isValid());
    // Set before each test so that every claim the test makes is a mutex inside this directory.
    Platform::SetMutexDirectory(m_MutexDirectory->path().toLocal8Bit().constData());
}

void TestCUsbHidDevice::cleanup()
{
    // Cleared before the directory is deleted, so the setting never names a removed path.
    Platform::SetMutexDirectory(nullptr);
    delete m_MutexDirectory;
    m_MutexDirectory = nullptr;
}

void TestCUsbHidDevice::pipeListPositions()
{
    FakeSysfs sysfs;
    const int usb = sysfs.addUsbDevice({});
    sysfs.addInterface(usb, Keyboard());
    sysfs.addInterface(usb, Keyboard());
    CUsbHidManager manager;
    EnumerateKeyboards(manager);
    // Two interfaces of one USB device form a single device with two pipes.
    QCOMPARE(manager.GetDeviceCount(), 1);
    CUsbHidDevice* device = manager.GetDevice(0);
    QCOMPARE(device->GetPipeCount(), 2);
    QVERIFY(device->GetPipe(1) != nullptr);
    // Indexes run from 0 to count minus one; 2 and 255 are past the end and give null.
    QCOMPARE(device->GetPipe(2), static_cast<CUsbHidPipe*>(nullptr));
    QCOMPARE(device->GetPipe(255), static_cast<CUsbHidPipe*>(nullptr));
    // Removing past the end fails and leaves the list as it was.
    QVERIFY(!device->RemovePipe(2));
    QCOMPARE(device->GetPipeCount(), 2);

    // A device built without enumeration has id 0 and no pipes.
    const CUsbHidDevice empty;
    QCOMPARE(empty.GetId(), quint32(0));
    QCOMPARE(empty.GetPipe(0), static_cast<CUsbHidPipe*>(nullptr));
}

void TestCUsbHidDevice::removingAPipeClosesIt()
{
    FakeSysfs sysfs;
    const int usb = sysfs.addUsbDevice({});
    auto* first = sysfs.addInterface(usb, Keyboard());
    auto* second = sysfs.addInterface(usb, Keyboard());
    CUsbHidManager manager;
    EnumerateKeyboards(manager);
    CUsbHidDevice* device = manager.GetDevice(0);
    // Removing pipe 0 closes its handles and moves the second pipe down to index 0.
    QVERIFY(device->RemovePipe(0));
    QTRY_COMPARE(first->openHandleCount(), 0);
    QCOMPARE(device->GetPipeCount(), 1);
    QCOMPARE(device->GetPipe(0)->GetPath(), second->nodePath());
    // RemoveAllPipes closes every remaining pipe as well.
    device->RemoveAllPipes();
    QCOMPARE(device->GetPipeCount(), 0);
    QTRY_COMPARE(second->openHandleCount(), 0);
}

void TestCUsbHidDevice::claimIsHeldOnce()
{
    FakeSysfs sysfs;
    sysfs.addInterface(sysfs.addUsbDevice({}), Keyboard());
    CUsbHidManager manager;
    EnumerateKeyboards(manager);
    CUsbHidDevice* device = manager.GetDevice(0);
    QVERIFY(device->Claim(true));
    // Claiming again while holding the claim still succeeds.
    QVERIFY(device->Claim(true));
    QVERIFY(!device->IsClaimedElsewhere());
    QVERIFY(device->Claim(false));
    // Releasing a claim that is no longer held also succeeds.
    QVERIFY(device->Claim(false));
}

void TestCUsbHidDevice::claimSharedByName()
{
    FakeSysfs sysfs;
    sysfs.addInterface(sysfs.addUsbDevice({}), Keyboard());
    CUsbHidManager first;
    CUsbHidManager second;
    EnumerateKeyboards(first);
    EnumerateKeyboards(second);
    CUsbHidDevice* mine = first.GetDevice(0);
    CUsbHidDevice* theirs = second.GetDevice(0);
    // Both managers read the same keyboard, so their objects share an id and their claims contend
    // with each other.
    QCOMPARE(mine->GetId(), theirs->GetId());

    QVERIFY(mine->Claim(true));
    // The second object is shut out while the first holds the claim and can claim once it is
    // released.
    QVERIFY(!theirs->Claim(true));
    QVERIFY(mine->Claim(false));
    QVERIFY(theirs->Claim(true));
    // Now the first object is the one shut out.
    QVERIFY(!mine->Claim(true));
}

void TestCUsbHidDevice::claimedElsewhere()
{
    FakeSysfs sysfs;
    sysfs.addInterface(sysfs.addUsbDevice({}), Keyboard());
    CUsbHidManager first;
    CUsbHidManager second;
    EnumerateKeyboards(first);
    EnumerateKeyboards(second);
    CUsbHidDevice* mine = first.GetDevice(0);
    CUsbHidDevice* theirs = second.GetDevice(0);
    QVERIFY(!mine->IsClaimedElsewhere());
    QVERIFY(!theirs->IsClaimedElsewhere());
    QVERIFY(mine->Claim(true));
    QVERIFY(!mine->IsClaimedElsewhere());
    QVERIFY(theirs->IsClaimedElsewhere());
    // Asking does not leave a mutex behind.
    QVERIFY(mine->Claim(false));
    QVERIFY(!theirs->IsClaimedElsewhere());
    QVERIFY(!theirs->IsClaimedElsewhere());
    // The first object can claim again, so neither check left the claim held.
    QVERIFY(mine->Claim(true));
}

void TestCUsbHidDevice::destructionReleasesTheClaim()
{
    FakeSysfs sysfs;
    sysfs.addInterface(sysfs.addUsbDevice({}), Keyboard());
    CUsbHidManager survivor;
    EnumerateKeyboards(survivor);
    {
        CUsbHidManager leaving;
        EnumerateKeyboards(leaving);
        QVERIFY(leaving.GetDevice(0)->Claim(true));
        QVERIFY(survivor.GetDevice(0)->IsClaimedElsewhere());
    }
    // Destroying the manager destroys its device, which releases the claim so the survivor can
    // take it.
    QVERIFY(!survivor.GetDevice(0)->IsClaimedElsewhere());
    QVERIFY(survivor.GetDevice(0)->Claim(true));
}

QTEST_GUILESS_MAIN(TestCUsbHidDevice)
#include "tst_cusbhiddevice.moc"
