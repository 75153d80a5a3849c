/*
 * Tests of enumeration: walking the fake sysfs tree, opening each HID interface, keeping the ones
 * that pass the filter as pipes grouped into devices of a manager, and closing the others. More
 * tests cover the raw listing of interfaces, putting a manager's devices back into device-tree
 * order, and finding a device's index by its id. Devices are compared by product id through
 * ProductIds and pipes by node path through PipePaths.
 */
#include "CUsbHidDevice.h"
#include "CUsbHidEnum.h"
#include "CUsbHidManager.h"
#include "CUsbHidPipe.h"
#include "CUsbHidReport.h"
#include "UsbHidResult.h"

#include "FakeSysfs.h"
#include "UsbHidTestFixture.h"

#include <QtTest>

namespace {

using UsbHidTestFixture::Keyboard;
using UsbHidTestFixture::ProductIds;
using UsbHidTestFixture::Spec;

// The keyboard's interface string, shared by the filter and by the expected records.
const QString KordalisIo = QStringLiteral("Kordalis IO");

// The device facade's filter: any ids, any product string, the keyboard's interface string.
UsbHidFilter_t KeyboardFilter()
{
    // The other fields keep their defaults, zero ids and an empty product string, which match any
    // device.
    UsbHidFilter_t filter;
    filter.Interface = KordalisIo;
    // Negative extra values match; filterFields shows that 0 and 127 select nothing.
    filter.Extra = -1;
    return filter;
}

FakeSysfs::UsbDeviceSpec UsbDevice(quint16 vendorId, quint16 productId, const QString& port = {})
{
    FakeSysfs::UsbDeviceSpec spec;
    spec.vendorId = vendorId;
    spec.productId = productId;
    spec.portPath = port;
    return spec;
}

QStringList PipePaths(const CUsbHidDevice* device)
{
    QStringList paths;
    for (int i = 0; i < device->GetPipeCount(); ++i)
        paths.append(device->GetPipe(quint8(i))->GetPath());
    return paths;
}

} // namespace

class TestCUsbHidEnum : public QObject
{
    Q_OBJECT

private slots:
    void noInterface();
    void oneKeyboard();
    void keyboardAmongOtherInterfaces();
    void compositeDeviceWithTwoMatchingInterfaces();
    void keyboardAndMouseInterfacesAreSkipped_data();
    void keyboardAndMouseInterfacesAreSkipped();
    void listedVendorMatchesOnlyEmptyFilters();
    void filterFields_data();
    void filterFields();
    void listInterfacesGivesPathsAndRecords();
    void sortByDeviceTreeRestoresTreeOrder();
    void devicesNotMetStayBehind();
    void findDeviceIndex();
};

void TestCUsbHidEnum::noInterface()
{
    FakeSysfs sysfs;
    QVERIFY(sysfs.isValid());
    CUsbHidManager manager;
    CUsbHidEnum enumeration;
    // An empty tree is not an error: enumeration succeeds and adds no device.
    QCOMPARE(enumeration.Enumerate(&manager, KeyboardFilter()), int(USBHID_OK));
    QCOMPARE(manager.GetDeviceCount(), 0);
}

void TestCUsbHidEnum::oneKeyboard()
{
    FakeSysfs sysfs;
    auto* keyboard = sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 0x6123)), Keyboard());
    CUsbHidManager manager;
    CUsbHidEnum enumeration;
    QCOMPARE(enumeration.Enumerate(&manager, KeyboardFilter()), int(USBHID_OK));

    QCOMPARE(manager.GetDeviceCount(), 1);
    CUsbHidDevice* device = manager.GetDevice(0);
    QCOMPARE(device->GetPipeCount(), 1);
    CUsbHidPipe* pipe = device->GetPipe(0);
    QVERIFY(pipe->IsOpen());
    QCOMPARE(pipe->GetPath(), keyboard->nodePath());
    // Both directions carry 64 data bytes plus the leading report-id byte.
    QCOMPARE(int(pipe->GetCaps().InputReportByteLength), 65);
    QCOMPARE(int(pipe->GetCaps().OutputReportByteLength), 65);
    QCOMPARE(device->m_Info.m_Interface, KordalisIo);
    QCOMPARE(device->m_Info.m_VendorId, quint16(0x1D50));
    // The device takes the id of its pipe, and an enumerated device never has id 0.
    QCOMPARE(device->GetId(), quint32(pipe->GetDeviceId()));
    QVERIFY(device->GetId() != 0);
    // The kept pipe stays open with all three of its handles.
    QTRY_COMPARE(keyboard->openHandleCount(), 3);
}

// Interfaces that do not match are closed again; the keyboard is found by its string alone.
void TestCUsbHidEnum::keyboardAmongOtherInterfaces()
{
    FakeSysfs sysfs;
    auto* other = sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1209, 0x0001)),
                                     Spec(FakeSysfs::vendorDescriptor(8, 8), "Other IO"));
    auto* keyboard = sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1209, 0x0002)), Keyboard());
    CUsbHidManager manager;
    CUsbHidEnum enumeration;
    QCOMPARE(enumeration.Enumerate(&manager, KeyboardFilter()), int(USBHID_OK));
    QCOMPARE(manager.GetDeviceCount(), 1);
    QCOMPARE(manager.GetDevice(0)->GetPipe(0)->GetPath(), keyboard->nodePath());
    // The interface that fails the filter must end with every handle closed.
    QTRY_COMPARE(other->openHandleCount(), 0);
}

void TestCUsbHidEnum::compositeDeviceWithTwoMatchingInterfaces()
{
    FakeSysfs sysfs;
    FakeSysfs::UsbDeviceSpec spec = UsbDevice(0x1D50, 0x6123);
    const int usb = sysfs.addUsbDevice(spec);
    auto* first = sysfs.addInterface(usb, Keyboard());
    auto* second =
        sysfs.addInterface(usb, Spec(FakeSysfs::vendorDescriptor(32, 32), KordalisIo, 6));
    // A separate USB device with the same interface string becomes a second device with one pipe.
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 0x7777)), Keyboard());

    CUsbHidManager manager;
    CUsbHidEnum enumeration;
    QCOMPARE(enumeration.Enumerate(&manager, KeyboardFilter()), int(USBHID_OK));

    QCOMPARE(manager.GetDeviceCount(), 2);
    CUsbHidDevice* device = manager.GetDevice(0);
    // Pipes keep the order in which their interfaces were added.
    QCOMPARE(PipePaths(device), QStringList({first->nodePath(), second->nodePath()}));
    QCOMPARE(device->m_Info.m_ProductId, quint16(0x6123));
    // Pipes of one device share its device id, while separate devices get different ids.
    QCOMPARE(device->GetPipe(0)->GetDeviceId(), device->GetPipe(1)->GetDeviceId());
    QCOMPARE(manager.GetDevice(1)->GetPipeCount(), 1);
    QCOMPARE(manager.GetDevice(1)->m_Info.m_ProductId, quint16(0x7777));
    QVERIFY(manager.GetDevice(0)->GetId() != manager.GetDevice(1)->GetId());
}

// A boot keyboard or mouse without a string of its own reads as "Kordalis IO" through indexed
// string 5 of its device, yet the platform lets only the system read and write it.
void TestCUsbHidEnum::keyboardAndMouseInterfacesAreSkipped_data()
{
    QTest::addColumn<QByteArray>("bootDescriptor");
    QTest::newRow("boot keyboard") << FakeSysfs::bootKeyboardDescriptor();
    QTest::newRow("boot mouse") << FakeSysfs::bootMouseDescriptor();
}

void TestCUsbHidEnum::keyboardAndMouseInterfacesAreSkipped()
{
    QFETCH(QByteArray, bootDescriptor);
    FakeSysfs sysfs;
    const int usb = sysfs.addUsbDevice(UsbDevice(0x1D50, 0x6123));
    // A boot interface has no string of its own, so it would read the name at index 5 and pass the
    // filter.
    auto* boot = sysfs.addInterface(usb, Spec(bootDescriptor));
    auto* keyboard = sysfs.addInterface(usb, Keyboard()); // "Kordalis IO" at string index 5

    CUsbHidManager manager;
    CUsbHidEnum enumeration;
    QCOMPARE(enumeration.Enumerate(&manager, KeyboardFilter()), int(USBHID_OK));
    QCOMPARE(manager.GetDeviceCount(), 1);
    CUsbHidPipe* pipe = manager.GetDevice(0)->GetPipe(0);
    QCOMPARE(PipePaths(manager.GetDevice(0)), QStringList{keyboard->nodePath()});
    // Checked at once, without QTRY: the boot interface is never opened at all.
    QCOMPARE(boot->openHandleCount(), 0);

    CUsbHidReport report;
    pipe->InitOutputReport(&report);
    // The write and read round trip shows the kept pipe is really the keyboard interface, and the
    // boot interface gets no output.
    QCOMPARE(pipe->Write(&report, 2000), int(USBHID_OK));
    QTRY_COMPARE(keyboard->outputReportCount(), 1);
    keyboard->sendInputReport(QByteArray(64, 'k'));
    pipe->InitInputReport(&report);
    QCOMPARE(pipe->Read(&report, 2000), int(USBHID_OK));
    // Index 0 holds the report id, so the first data byte 'k' sits at index 1.
    QCOMPARE(report.GetBuffer()[1], quint8('k'));
    QCOMPARE(boot->outputReportCount(), 0);
}

void TestCUsbHidEnum::listedVendorMatchesOnlyEmptyFilters()
{
    FakeSysfs sysfs;
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x046D, 0xC52B)), Keyboard());
    CUsbHidEnum enumeration;

    CUsbHidManager keyboardManager;
    QCOMPARE(enumeration.Enumerate(&keyboardManager, KeyboardFilter()), int(USBHID_OK));
    // This vendor's strings are not read, so the interface-string filter cannot match.
    QCOMPARE(keyboardManager.GetDeviceCount(), 0);

    CUsbHidManager anyManager;
    QCOMPARE(enumeration.Enumerate(&anyManager, UsbHidFilter_t()), int(USBHID_OK));
    QCOMPARE(anyManager.GetDeviceCount(), 1);
    const CUsbHidDeviceInfo& info = anyManager.GetDevice(0)->m_Info;
    QCOMPARE(info.m_VendorId, quint16(0x046D));
    // With an empty filter the device is kept, with its vendor id but without strings.
    QVERIFY(info.m_Interface.isEmpty() && info.m_Product.isEmpty());
}

void TestCUsbHidEnum::filterFields_data()
{
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("interfaceString");
    QTest::addColumn<int>("extra");
    QTest::addColumn<bool>("matches");
    // The tree holds one keyboard with vendor 0x1D50, product 0x6123 and the product string
    // "Widget"; each row sets a field or two, and zero ids and empty strings mean any.
    QTest::newRow("empty") << 0 << 0 << QString() << QString() << -1 << true;
    QTest::newRow("keyboard") << 0 << 0 << QString() << KordalisIo << -1 << true;
    // Interface strings are compared with case.
    QTest::newRow("interface case differs") << 0 << 0 << QString() << "kordalis io" << -1 << false;
    QTest::newRow("vendor") << 0x1D50 << 0 << QString() << KordalisIo << -1 << true;
    QTest::newRow("other vendor") << 0x1D51 << 0 << QString() << QString() << -1 << false;
    QTest::newRow("product id") << 0 << 0x6123 << QString() << QString() << -1 << true;
    QTest::newRow("other product id") << 0 << 0x6124 << QString() << QString() << -1 << false;
    QTest::newRow("product string") << 0 << 0 << "Widget" << KordalisIo << -1 << true;
    QTest::newRow("other product string") << 0 << 0 << "Gadget" << QString() << -1 << false;
    QTest::newRow("extra -128") << 0 << 0 << QString() << QString() << -128 << true;
    // Negative extra values such as -1 and -128 match, while 0 and 127 match nothing.
    QTest::newRow("extra 0 selects nothing") << 0 << 0 << QString() << QString() << 0 << false;
    QTest::newRow("extra 127 selects nothing") << 0 << 0 << QString() << QString() << 127 << false;
}

void TestCUsbHidEnum::filterFields()
{
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, product);
    QFETCH(QString, interfaceString);
    QFETCH(int, extra);
    QFETCH(bool, matches);
    FakeSysfs sysfs;
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 0x6123)), Keyboard());
    UsbHidFilter_t filter;
    filter.VendorId = quint16(vendorId);
    filter.ProductId = quint16(productId);
    filter.Product = product;
    filter.Interface = interfaceString;
    // The int column is narrowed to qint8, which holds every row's value from -128 to 127.
    filter.Extra = qint8(extra);
    CUsbHidManager manager;
    CUsbHidEnum enumeration;
    QCOMPARE(enumeration.Enumerate(&manager, filter), int(USBHID_OK));
    QCOMPARE(manager.GetDeviceCount(), matches ? 1 : 0);
}

void TestCUsbHidEnum::listInterfacesGivesPathsAndRecords()
{
    FakeSysfs sysfs;
    const int usb = sysfs.addUsbDevice({});
    auto* first = sysfs.addInterface(usb, Keyboard());
    auto* second = sysfs.addInterface(usb, Spec(FakeSysfs::vendorDescriptor(8, 8)));
    CUsbHidManager binding; // holds the HID libraries for the listing
    CUsbHidEnum enumeration;
    QList<UsbHidInterface_t*> list;
    QVERIFY(enumeration.ListInterfaces(list));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0)->Path, first->nodePath());
    QCOMPARE(list.at(1)->Path, second->nodePath());
    // Each record carries a non-zero device instance, and the two interfaces get different ones.
    QVERIFY(list.at(0)->DevInfoData.DevInst != 0);
    QVERIFY(list.at(0)->DevInfoData.DevInst != list.at(1)->DevInfoData.DevInst);
    // The records belong to the caller, which must delete them.
    qDeleteAll(list);
}

void TestCUsbHidEnum::sortByDeviceTreeRestoresTreeOrder()
{
    FakeSysfs sysfs;
    // The port paths fix the tree order 1, 2.1, 2.3, 3, and the product ids 1 to 4 follow it.
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 1, "1")), Keyboard());
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 2, "2.1")), Keyboard());
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 3, "2.3")), Keyboard());
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 4, "3")), Keyboard());
    CUsbHidManager manager;
    CUsbHidEnum enumeration;
    QCOMPARE(enumeration.Enumerate(&manager, KeyboardFilter()), int(USBHID_OK));
    QCOMPARE(ProductIds(manager), QList<quint16>({1, 2, 3, 4}));

    // Moving index 3 to 0 gives 4, 1, 2, 3; moving index 3, now product 3, to 1 gives 4, 3, 1, 2.
    QVERIFY(manager.MoveDevice(3, 0));
    QVERIFY(manager.MoveDevice(3, 1));
    QCOMPARE(ProductIds(manager), QList<quint16>({4, 3, 1, 2}));
    // Sorting reorders by the tree walk and restores 1, 2, 3, 4.
    QVERIFY(enumeration.SortByDeviceTree(&manager));
    QCOMPARE(ProductIds(manager), QList<quint16>({1, 2, 3, 4}));
}

// A device whose id no devnode has keeps its place among the devices not met, behind the others.
void TestCUsbHidEnum::devicesNotMetStayBehind()
{
    FakeSysfs sysfs;
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 1)), Keyboard());
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 2)), Keyboard());
    CUsbHidManager manager;
    CUsbHidEnum enumeration;
    QCOMPARE(enumeration.Enumerate(&manager, KeyboardFilter()), int(USBHID_OK));
    // AddDevice returns the new index, 2; the empty device has no pipes and reads product id 0.
    QCOMPARE(manager.AddDevice(), 2); // an empty device, id 0
    // From 1, 2, 0, the first move to the front gives 0, 1, 2 and the second gives 2, 0, 1.
    QVERIFY(manager.MoveDevice(2, 0));
    QVERIFY(manager.MoveDevice(2, 0));
    QCOMPARE(ProductIds(manager), QList<quint16>({2, 0, 1}));
    QVERIFY(enumeration.SortByDeviceTree(&manager));
    // Devices met in the tree come first in tree order, and the empty device, met nowhere, goes
    // last.
    QCOMPARE(ProductIds(manager), QList<quint16>({1, 2, 0}));
}

void TestCUsbHidEnum::findDeviceIndex()
{
    FakeSysfs sysfs;
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 1)), Keyboard());
    sysfs.addInterface(sysfs.addUsbDevice(UsbDevice(0x1D50, 2)), Keyboard());
    CUsbHidManager manager;
    CUsbHidEnum enumeration;
    QCOMPARE(enumeration.Enumerate(&manager, KeyboardFilter()), int(USBHID_OK));
    // The index found for an id is the device's position in the manager.
    QCOMPARE(enumeration.FindDeviceIndex(&manager, manager.GetDevice(1)->GetId()), 1);
    QCOMPARE(enumeration.FindDeviceIndex(&manager, manager.GetDevice(0)->GetId()), 0);
    // An id that no device has gives -1.
    QCOMPARE(enumeration.FindDeviceIndex(&manager, 0xFFFFFFF0u), -1);
}

QTEST_GUILESS_MAIN(TestCUsbHidEnum)
#include "tst_cusbhidenum.moc"
