/*
 * Tests of the record of ids and strings that a pipe reads from its USB device. ReadInfo opens an
 * interface node through a pipe and fills a record, returning an empty record when the open fails.
 * The tests cover the empty record, ids and strings taken from the device spec, the
 * interface-string fallback to indexed string 5, vendors whose strings are not read, and narrowing
 * of text to single bytes.
 */
#include "CUsbHidDeviceInfo.h"
#include "CUsbHidPipe.h"
#include "UsbHidResult.h"

#include "FakeSysfs.h"
#include "UsbHidTestFixture.h"

#include <QtTest>

#include <cstring>

namespace {

using UsbHidTestFixture::Spec;

CUsbHidDeviceInfo ReadInfo(const SimulatedHidDevice* device)
{
    SP_DEVINFO_DATA devInfo;
    memset(&devInfo, 0, sizeof(devInfo));
    CUsbHidPipe pipe;
    const QByteArray path = device->nodePath().toLatin1();
    CUsbHidDeviceInfo info;
    // On a failed open the record stays empty, so the test sees zero ids and empty strings rather
    // than an error code.
    if (pipe.Open(path.constData(), devInfo) == USBHID_OK)
        pipe.GetDeviceInfo(&info);
    return info;
}

} // namespace

class TestCUsbHidDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    void newRecordIsEmpty();
    void readsIdsAndStrings();
    void interfaceWithoutStringTakesIndexedStringFive();
    void listedVendorsGetNoStrings_data();
    void listedVendorsGetNoStrings();
    void latin1TextSurvivesNarrowing();
};

void TestCUsbHidDeviceInfo::newRecordIsEmpty()
{
    const CUsbHidDeviceInfo info;
    QVERIFY(info.m_Manufacturer.isEmpty() && info.m_Product.isEmpty());
    QVERIFY(info.m_Interface.isEmpty() && info.m_SerialNumber.isEmpty());
    QCOMPARE(info.m_VendorId, quint16(0));
    QCOMPARE(info.m_ProductId, quint16(0));
    QCOMPARE(info.m_VersionNumber, quint16(0));
}

void TestCUsbHidDeviceInfo::readsIdsAndStrings()
{
    FakeSysfs sysfs;
    FakeSysfs::UsbDeviceSpec spec;
    spec.vendorId = 0x1D50;
    spec.productId = 0x6123;
    spec.bcdDevice = 0x0207;
    spec.manufacturer = QStringLiteral("Kordalis");
    spec.product = QStringLiteral("ZORBEL");
    spec.serial = QStringLiteral("2026-01-00042");
    auto* device = sysfs.addInterface(sysfs.addUsbDevice(spec),
                                      Spec(FakeSysfs::vendorDescriptor(64, 64), "Kordalis IO", 5));

    const CUsbHidDeviceInfo info = ReadInfo(device);
    QCOMPARE(info.m_VendorId, quint16(0x1D50));
    QCOMPARE(info.m_ProductId, quint16(0x6123));
    // The device's bcdDevice value becomes the version number unchanged.
    QCOMPARE(info.m_VersionNumber, quint16(0x0207));
    QCOMPARE(info.m_Manufacturer, QStringLiteral("Kordalis"));
    QCOMPARE(info.m_Product, QStringLiteral("ZORBEL"));
    QCOMPARE(info.m_Interface, QStringLiteral("Kordalis IO"));
    QCOMPARE(info.m_SerialNumber, QStringLiteral("2026-01-00042"));
}

// An interface without a string of its own shows the device's product string, which equals
// indexed string 2; then indexed string 5 names the interface, whichever interface owns it.
void TestCUsbHidDeviceInfo::interfaceWithoutStringTakesIndexedStringFive()
{
    FakeSysfs sysfs;
    const int usb = sysfs.addUsbDevice({});
    auto* plain = sysfs.addInterface(usb, Spec(FakeSysfs::vendorDescriptor(8, 8)));
    FakeSysfs::InterfaceSpec named = Spec(FakeSysfs::vendorDescriptor(64, 64), "Kordalis IO");
    named.stringIndex = 5;
    auto* io = sysfs.addInterface(usb, named);

    // The device spec is left at its defaults, which give the product string "Widget".
    QCOMPARE(ReadInfo(plain).m_Product, QStringLiteral("Widget"));
    // The plain interface has no string, so it takes indexed string 5, which the other interface
    // set.
    QCOMPARE(ReadInfo(plain).m_Interface, QStringLiteral("Kordalis IO"));
    QCOMPARE(ReadInfo(io).m_Interface, QStringLiteral("Kordalis IO"));
}

void TestCUsbHidDeviceInfo::listedVendorsGetNoStrings_data()
{
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<bool>("listed");
    // Rows marked listed must be on the vendor list, whose strings are not read; the unlisted rows
    // keep them.
    QTest::newRow("Microsoft") << 0x045E << true;
    QTest::newRow("Logitech") << 0x046D << true;
    QTest::newRow("0xBEEF") << 0xBEEF << true;
    QTest::newRow("last of the list") << 0x3938 << true;
    QTest::newRow("pid.codes") << 0x1209 << false;
    QTest::newRow("OpenMoko") << 0x1D50 << false;
}

void TestCUsbHidDeviceInfo::listedVendorsGetNoStrings()
{
    QFETCH(int, vendorId);
    QFETCH(bool, listed);
    // The static check and the record read from the device must agree on each vendor.
    QCOMPARE(CUsbHidDeviceInfo::IsVendorWithoutStrings(quint16(vendorId)), listed);

    FakeSysfs sysfs;
    FakeSysfs::UsbDeviceSpec spec;
    spec.vendorId = quint16(vendorId);
    auto* device = sysfs.addInterface(sysfs.addUsbDevice(spec),
                                      Spec(FakeSysfs::vendorDescriptor(64, 64), "Kordalis IO", 5));
    const CUsbHidDeviceInfo info = ReadInfo(device);
    // The vendor id is filled in for every vendor; only the interface, manufacturer and serial
    // strings are empty, and only for listed vendors.
    QCOMPARE(info.m_VendorId, quint16(vendorId));
    QCOMPARE(info.m_Interface.isEmpty(), listed);
    QCOMPARE(info.m_Manufacturer.isEmpty(), listed);
    QCOMPARE(info.m_SerialNumber.isEmpty(), listed);
}

void TestCUsbHidDeviceInfo::latin1TextSurvivesNarrowing()
{
    FakeSysfs sysfs;
    FakeSysfs::UsbDeviceSpec spec;
    // Text is narrowed to one byte per character, so characters up to U+00FF come back unchanged.
    spec.manufacturer = QStringLiteral("Gr\u00FCn & S\u00F8n");
    spec.product = QStringLiteral("\u0141ukasz board");
    auto* device =
        sysfs.addInterface(sysfs.addUsbDevice(spec), Spec(FakeSysfs::vendorDescriptor(8, 8)));
    const CUsbHidDeviceInfo info = ReadInfo(device);
    QCOMPARE(info.m_Manufacturer, QStringLiteral("Gr\u00FCn & S\u00F8n"));
    // U+0141 loses its high byte: 0x41 is "A".
    QCOMPARE(info.m_Product, QStringLiteral("Aukasz board"));
}

QTEST_GUILESS_MAIN(TestCUsbHidDeviceInfo)
#include "tst_cusbhiddeviceinfo.moc"
