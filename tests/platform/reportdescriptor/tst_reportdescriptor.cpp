// HID capabilities that HidD_GetPreparsedData/HidP_GetCaps derive from report descriptors.

#include <windows.h>
extern "C" {
#include <hidpi.h>
#include <hidsdi.h>
}

#include "FakeSysfs.h"

#include <QtTest>

namespace {

// parsed is true only when the device node opened, preparsed data was obtained and HidP_GetCaps
// returned success. Otherwise caps stays zeroed.
struct Caps
{
    bool parsed = false;
    HIDP_CAPS caps{};
};

// Each call builds a fresh fixture tree with one USB device and one interface carrying the
// descriptor. The tree, and with it the device, lives only for this call.
Caps capsOf(const QByteArray& descriptor)
{
    FakeSysfs sysfs;
    const int usb = sysfs.addUsbDevice({});
    SimulatedHidDevice* device = sysfs.addInterface(usb, {descriptor});
    Caps result;
    // Access 0 opens the node without read or write rights; the capability queries need nothing
    // more.
    HANDLE h = CreateFileA(device->nodePath().toLocal8Bit().constData(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // A node that fails to open yields parsed false, the same result as a refused descriptor.
    if (h == INVALID_HANDLE_VALUE)
        return result;
    PHIDP_PREPARSED_DATA data = nullptr;
    // The preparsed data is always freed before the handle is closed, whether or not HidP_GetCaps
    // succeeded.
    if (HidD_GetPreparsedData(h, &data)) {
        result.parsed = HidP_GetCaps(data, &result.caps) == HIDP_STATUS_SUCCESS;
        HidD_FreePreparsedData(data);
    }
    CloseHandle(h);
    return result;
}

// Vendor collection around the given items.
QByteArray inCollection(const char* hexItems)
{
    return QByteArray::fromHex("0600FF0901A101") + QByteArray::fromHex(hexItems) +
           QByteArray::fromHex("C0");
}

} // namespace

class tst_ReportDescriptor : public QObject
{
    Q_OBJECT

private slots:
    // The length rows rely on these fixture bytes. If the fixture changes, this test fails first.
    // The boot keyboard descriptor is checked by its size only.
    void fixtureDescriptorsAreTheKnownOnes()
    {
        // The vendor interface of the reference composite device, and HID 1.11 Appendix B.
        QCOMPARE(FakeSysfs::vendorDescriptor(64, 64), QByteArray::fromHex("0600FF0901A101"
                                                                          "09021500"
                                                                          "26FF00"
                                                                          "75089540"
                                                                          "8102"
                                                                          "09031500"
                                                                          "26FF00"
                                                                          "75089540"
                                                                          "9102"
                                                                          "C0"));
        QCOMPARE(FakeSysfs::bootKeyboardDescriptor().size(), 63);
    }

    // Each length includes one leading report-id byte, and a kind with no reports has length 0.
    // Vendor 64/64 gives 65. The boot keyboard's 8-byte input and 1-byte LED output give 9 and 2.
    // Feature-only with 7 bytes gives 8.
    void lengths_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("output");
        QTest::addColumn<int>("feature");
        QTest::newRow("vendor 64/64") << FakeSysfs::vendorDescriptor(64, 64) << 65 << 65 << 0;
        QTest::newRow("boot keyboard") << FakeSysfs::bootKeyboardDescriptor() << 9 << 2 << 0;
        QTest::newRow("feature only") << FakeSysfs::vendorDescriptor(0, 0, 7) << 0 << 0 << 8;
        QTest::newRow("bits round up to bytes") << inCollection("75019503"
                                                                "8102")
                                                << 2 << 0 << 0;
        QTest::newRow("constant padding counts") << inCollection("75089502"
                                                                 "8102"
                                                                 "75049501"
                                                                 "8101")
                                                 << 4 << 0 << 0;
        // With report ids, the length is the longest single report plus one id byte, not the sum
        // of the reports.
        QTest::newRow("numbered: longest report plus id") << inCollection("8501"
                                                                          "75089508"
                                                                          "8102"
                                                                          "8502"
                                                                          "75089510"
                                                                          "8102"
                                                                          "8503"
                                                                          "9102")
                                                          << 17 << 17 << 0;
        QTest::newRow("numbered: id byte counted once per report") << inCollection("8501"
                                                                                   "75089504"
                                                                                   "8102"
                                                                                   "8102")
                                                                   << 9 << 0 << 0;
        // Push saves the global state and pop restores it. Items after the pop must be sized with
        // the saved values.
        QTest::newRow("push/pop restores size and count") << inCollection("75089504"
                                                                          "A4"
                                                                          "75109502"
                                                                          "8102"
                                                                          "B4"
                                                                          "8102")
                                                          << 9 << 0 << 0;
        QTest::newRow("push/pop restores the report id") << inCollection("8501"
                                                                         "75089502"
                                                                         "A4"
                                                                         "8502"
                                                                         "8102"
                                                                         "B4"
                                                                         "8102")
                                                         << 3 << 0 << 0;
        // A long item is stepped over by its own length, and the items after it are still read.
        QTest::newRow("long item skipped") << inCollection("75089502"
                                                           "FE0310AABBCC"
                                                           "8102")
                                           << 3 << 0 << 0;
        QTest::newRow("four-byte report count") << inCollection("7508"
                                                                "9710000000"
                                                                "8102")
                                                << 17 << 0 << 0;
        QTest::newRow("two-byte report count") << inCollection("7508"
                                                               "960001"
                                                               "9102")
                                               << 0 << 257 << 0;
        // The two descriptors are joined. The input length comes from the 32-byte collection (33),
        // not from 8 + 32. The output length 5 comes from the 4-byte one.
        QTest::newRow("two collections: each sized on its own")
            << (FakeSysfs::vendorDescriptor(8, 0) + FakeSysfs::vendorDescriptor(32, 4)) << 33 << 5
            << 0;
    }
    void lengths()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(int, input);
        QFETCH(int, output);
        QFETCH(int, feature);
        const Caps result = capsOf(descriptor);
        QVERIFY(result.parsed);
        // The HIDP_CAPS lengths are USHORT, so they are widened to int to match the column type.
        QCOMPARE(int(result.caps.InputReportByteLength), input);
        QCOMPARE(int(result.caps.OutputReportByteLength), output);
        QCOMPARE(int(result.caps.FeatureReportByteLength), feature);
    }

    void usageOfTheTopLevelCollection()
    {
        const Caps keyboard = capsOf(FakeSysfs::bootKeyboardDescriptor());
        // The caps report the usage of the top-level collection. For the keyboard that is Generic
        // Desktop page 0x01, usage Keyboard 0x06. The vendor descriptor sits on the vendor-defined
        // page 0xFF00.
        QCOMPARE(keyboard.caps.UsagePage, USAGE(0x01));
        QCOMPARE(keyboard.caps.Usage, USAGE(0x06));
        const Caps vendor = capsOf(FakeSysfs::vendorDescriptor(64, 64));
        QCOMPARE(vendor.caps.UsagePage, USAGE(0xFF00));
        QCOMPARE(vendor.caps.Usage, USAGE(0x01));
    }

    void malformedDescriptorsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        const QByteArray good = FakeSysfs::vendorDescriptor(64, 64);
        // Fifteen bytes end partway through an item; twenty end between items with the collection
        // still open. Both must be refused.
        QTest::newRow("cut inside an item") << good.left(15);
        QTest::newRow("cut after an item, collection open") << good.left(20);
        QTest::newRow("pop without push") << inCollection("B4");
        QTest::newRow("report id 0") << inCollection("8500"
                                                     "75089501"
                                                     "8102");
        QTest::newRow("end without collection") << QByteArray::fromHex("C0");
        QTest::newRow("long item past the end") << inCollection("FE0910AABB");
        QTest::newRow("four-byte item past the end") << QByteArray::fromHex("0600FF0901A1019710");
        QTest::newRow("report beyond 65534 bytes") << inCollection("7520"
                                                                   "97FFFF0000"
                                                                   "8102");
        // An empty descriptor has no collection and must be refused.
        QTest::newRow("empty file") << QByteArray();
    }
    void malformedDescriptorsAreRefused()
    {
        QFETCH(QByteArray, descriptor);
        QVERIFY(!capsOf(descriptor).parsed);
    }

    void preparsedDataIsValidUntilFreed()
    {
        FakeSysfs sysfs;
        SimulatedHidDevice* device =
            sysfs.addInterface(sysfs.addUsbDevice({}), {FakeSysfs::vendorDescriptor(64, 64)});
        HANDLE h = CreateFileA(device->nodePath().toLocal8Bit().constData(), 0, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        PHIDP_PREPARSED_DATA data = nullptr;
        QVERIFY(HidD_GetPreparsedData(h, &data));
        HIDP_CAPS caps{};
        // A null output pointer is refused while the data is still valid, so this check does not
        // depend on the free below.
        QCOMPARE(HidP_GetCaps(data, nullptr), HIDP_STATUS_INVALID_PREPARSED_DATA);
        QVERIFY(HidD_FreePreparsedData(data));
        // Freeing twice fails, and the freed pointer, like null, is no longer accepted by
        // HidP_GetCaps.
        QVERIFY(!HidD_FreePreparsedData(data));
        QCOMPARE(HidP_GetCaps(data, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
        QCOMPARE(HidP_GetCaps(nullptr, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
        CloseHandle(h);
        // Once the device handle is closed, no new preparsed data can be obtained. The error is
        // ERROR_INVALID_HANDLE.
        QVERIFY(!HidD_GetPreparsedData(h, &data));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
};

QTEST_GUILESS_MAIN(tst_ReportDescriptor)
#include "tst_reportdescriptor.moc"
