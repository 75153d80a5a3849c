// Attributes and strings of HID interfaces as the HID class driver reports them, from sysfs.

#include <windows.h>
extern "C" {
#include <hidpi.h>
#include <hidsdi.h>
}

#include "FakeSysfs.h"

#include <QFile>
#include <QtTest>

namespace {

HANDLE openQuery(const SimulatedHidDevice* device)
{
    // Access 0 asks for no read or write rights; each string and attribute query in these tests
    // goes through a handle opened this way.
    return CreateFileA(device->nodePath().toLocal8Bit().constData(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

QString fromUtf16(const QByteArray& buffer)
{
    // Reads up to the first NUL unit. The callers' buffers hold only 0x7F bytes and contain no
    // NUL, so this relies on a successful call having written the terminator.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.constData()));
}

// Selects which of the three fixed HidD string calls query makes.
enum class Query
{
    Manufacturer,
    Product,
    Serial
};

// The string, or a null QString when the call fails.
QString query(HANDLE h, Query which)
{
    // The length passed is in bytes. The 0x7F fill has no NUL, so a result is only read after the
    // call succeeds.
    QByteArray buffer(256, '\x7F');
    BOOLEAN ok = FALSE;
    switch (which) {
    case Query::Manufacturer:
        ok = HidD_GetManufacturerString(h, buffer.data(), 256);
        break;
    case Query::Product:
        ok = HidD_GetProductString(h, buffer.data(), 256);
        break;
    case Query::Serial:
        ok = HidD_GetSerialNumberString(h, buffer.data(), 256);
        break;
    }
    return ok ? fromUtf16(buffer) : QString();
}

// Same as query, but for HidD_GetIndexedString, which takes a USB string descriptor index;
// indexedStrings shows that index 0 and unused indices give a null QString.
QString indexed(HANDLE h, ULONG index)
{
    QByteArray buffer(256, '\x7F');
    return HidD_GetIndexedString(h, index, buffer.data(), 256) ? fromUtf16(buffer) : QString();
}

void overwrite(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    // QVERIFY here marks the test failed and returns from this helper only, so the calling test
    // goes on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

} // namespace

class tst_HidStrings : public QObject
{
    Q_OBJECT

private:
    // The composite device of the reference tree: boot keyboard (iInterface 0) and a vendor
    // interface with its own string (index 4).
    FakeSysfs* m_sysfs = nullptr;
    // The composite device, made with a default spec; the tests expect its strings to be Acme,
    // Widget and 0001.
    int m_usb = 0;
    SimulatedHidDevice* m_keyboard = nullptr;
    SimulatedHidDevice* m_vendor = nullptr;

private slots:
    void init()
    {
        m_sysfs = new FakeSysfs;
        m_usb = m_sysfs->addUsbDevice({});
        FakeSysfs::InterfaceSpec keyboard(FakeSysfs::bootKeyboardDescriptor());
        // Subclass 1 and protocol 1 make this the boot keyboard interface, with no interface
        // string of its own.
        keyboard.interfaceSubClass = 1;
        keyboard.interfaceProtocol = 1;
        m_keyboard = m_sysfs->addInterface(m_usb, keyboard);
        m_vendor = m_sysfs->addInterface(
            m_usb, {FakeSysfs::vendorDescriptor(64, 64), QStringLiteral("Vendor Interface")});
    }
    void cleanup()
    {
        delete m_sysfs;
        m_sysfs = nullptr;
    }

    void fixtureTreeHasTheReferenceDescriptors()
    {
        // Pins the raw descriptor bytes that the indexed-string tests read their string indices
        // from.
        QFile file(m_sysfs->usbDevicePath(m_usb) + "/descriptors");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toHex(' ').toUpper(),
                 QByteArray("12 01 00 02 00 00 00 40 09 12 01 5A 00 01 01 02 03 01 "
                            "09 02 49 00 02 01 00 A0 32 "
                            "09 04 00 00 02 03 01 01 00 09 21 11 01 00 01 22 3F 00 "
                            "07 05 81 03 40 00 01 07 05 01 03 40 00 01 "
                            "09 04 01 00 02 03 00 00 04 09 21 11 01 00 01 22 22 00 "
                            "07 05 82 03 40 00 01 07 05 02 03 40 00 01"));
    }

    void attributesComeFromUeventAndBcdDevice()
    {
        HANDLE h = openQuery(m_vendor);
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        // VendorID and ProductID come from the hid uevent and VersionNumber from bcdDevice;
        // damagedSysfsFilesGiveErrors shows that a bad value in either file fails the whole call.
        QVERIFY(HidD_GetAttributes(h, &attributes));
        QCOMPARE(attributes.VendorID, USHORT(0x1209));
        QCOMPARE(attributes.ProductID, USHORT(0x5A01));
        QCOMPARE(attributes.VersionNumber, USHORT(0x0100));
        CloseHandle(h);
    }

    void productStringOfACompositeDevice()
    {
        HANDLE vendor = openQuery(m_vendor);
        HANDLE keyboard = openQuery(m_keyboard);
        // The vendor interface's own string answers the product query, while the keyboard, with
        // iInterface 0, gets the device's product string; for both, manufacturer and serial come
        // from the device.
        QCOMPARE(query(vendor, Query::Product), QStringLiteral("Vendor Interface"));
        QCOMPARE(query(keyboard, Query::Product), QStringLiteral("Widget"));
        for (HANDLE h : {vendor, keyboard}) {
            QCOMPARE(query(h, Query::Manufacturer), QStringLiteral("Acme"));
            QCOMPARE(query(h, Query::Serial), QStringLiteral("0001"));
        }
        CloseHandle(vendor);
        CloseHandle(keyboard);
    }

    void productStringOfASingleInterfaceDevice()
    {
        FakeSysfs::UsbDeviceSpec spec;
        spec.product = QStringLiteral("Kordalis ZORBEL");
        const int usb = m_sysfs->addUsbDevice(spec);
        FakeSysfs::InterfaceSpec io(FakeSysfs::vendorDescriptor(64, 64),
                                    QStringLiteral("Kordalis IO"));
        // Index 5 holds the interface string here, so index 4 is unused on this device.
        io.stringIndex = 5;
        HANDLE h = openQuery(m_sysfs->addInterface(usb, io));
        // Without usbccgp the device's own product string stands for the interface.
        QCOMPARE(query(h, Query::Product), QStringLiteral("Kordalis ZORBEL"));
        QCOMPARE(indexed(h, 2), QStringLiteral("Kordalis ZORBEL"));
        QCOMPARE(indexed(h, 5), QStringLiteral("Kordalis IO"));
        // Index 4 named the vendor interface string on the composite device, but names nothing
        // here.
        QCOMPARE(indexed(h, 4), QString());
        CloseHandle(h);
    }

    void indexedStrings_data()
    {
        QTest::addColumn<ULONG>("index");
        QTest::addColumn<QString>("expected");
        QTest::newRow("iManufacturer") << ULONG(1) << QStringLiteral("Acme");
        QTest::newRow("iProduct") << ULONG(2) << QStringLiteral("Widget");
        QTest::newRow("iSerialNumber") << ULONG(3) << QStringLiteral("0001");
        QTest::newRow("iInterface") << ULONG(4) << QStringLiteral("Vendor Interface");
        QTest::newRow("index 0") << ULONG(0) << QString();
        QTest::newRow("unused index") << ULONG(9) << QString();
        // 0x104 has the low byte 4, which is iInterface; a null result shows the index is not cut
        // down to a byte.
        QTest::newRow("beyond a byte") << ULONG(0x104) << QString();
    }
    void indexedStrings()
    {
        QFETCH(ULONG, index);
        QFETCH(QString, expected);
        // Both interfaces read one device's string table, so each index gives the same result for
        // both.
        for (SimulatedHidDevice* device : {m_keyboard, m_vendor}) {
            HANDLE h = openQuery(device);
            QCOMPARE(indexed(h, index), expected);
            CloseHandle(h);
        }
    }

    void absentStringsFail()
    {
        FakeSysfs::UsbDeviceSpec spec;
        // With manufacturer and serial cleared, their queries and index 1 fail, while the product
        // query still succeeds.
        spec.manufacturer.clear();
        spec.serial.clear();
        HANDLE h = openQuery(m_sysfs->addInterface(m_sysfs->addUsbDevice(spec),
                                                   {FakeSysfs::vendorDescriptor(8, 8)}));
        QCOMPARE(query(h, Query::Manufacturer), QString());
        QCOMPARE(query(h, Query::Serial), QString());
        QCOMPARE(indexed(h, 1), QString());
        QCOMPARE(query(h, Query::Product), QStringLiteral("Widget"));
        CloseHandle(h);
    }

    void bufferMustHoldTheTerminator_data()
    {
        QTest::addColumn<ULONG>("length");
        QTest::addColumn<bool>("fits");
        // "Widget": 6 units and the terminator, 14 bytes.
        QTest::newRow("exact") << ULONG(14) << true;
        // 13 bytes holds the six units but only half of the NUL unit.
        QTest::newRow("no room for NUL") << ULONG(13) << false;
        QTest::newRow("empty") << ULONG(0) << false;
    }
    void bufferMustHoldTheTerminator()
    {
        QFETCH(ULONG, length);
        QFETCH(bool, fits);
        HANDLE h = openQuery(m_keyboard);
        QByteArray buffer(32, '\x7F');
        // The length is in bytes, and the buffer is larger than any length tried, so a write past
        // length would show.
        QCOMPARE(bool(HidD_GetProductString(h, buffer.data(), length)), fits);
        if (fits)
            QCOMPARE(buffer.left(14), QByteArray("W\0i\0d\0g\0e\0t\0\0\0", 14));
        else
            QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        // For 14 this is the first byte after the terminator; for 0 it is the first byte, so a
        // failed call must write nothing at all.
        QCOMPARE(buffer.at(int(length)), '\x7F'); // nothing past the given length
        CloseHandle(h);
    }

    void stringsAreUtf16LittleEndian()
    {
        FakeSysfs::UsbDeviceSpec spec;
        spec.product = QString::fromUtf8("M\xC3\xBCller \xE2\x98\x83 \xF0\x9D\x84\x9E");
        HANDLE h = openQuery(m_sysfs->addInterface(m_sysfs->addUsbDevice(spec),
                                                   {FakeSysfs::vendorDescriptor(8, 8)}));
        QByteArray buffer(64, '\0');
        QVERIFY(HidD_GetProductString(h, buffer.data(), 64));
        // The bytes are compared in little-endian UTF-16 order, and then the whole buffer is read
        // back and compared with the original QString.
        QCOMPARE(
            buffer.left(22),
            QByteArray("M\0\xFC\0l\0l\0e\0r\0 \0\x03\x26 \0\x34\xD8\x1E\xDD\0\0", 24).left(22));
        QCOMPARE(fromUtf16(buffer), spec.product);
        CloseHandle(h);
    }

    void invalidUtf8BecomesReplacementCharacters()
    {
        overwrite(m_sysfs->usbDevicePath(m_usb) + "/manufacturer", "A\xFF\xC3\n");
        HANDLE h = openQuery(m_vendor);
        // The trailing newline of the sysfs file is not part of the returned string.
        QCOMPARE(query(h, Query::Manufacturer), QString::fromUtf16(u"A\uFFFD\uFFFD"));
        CloseHandle(h);
    }

    void damagedSysfsFilesGiveErrors_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("HID_ID garbage") << "hid:uevent" << QByteArray("HID_ID=zz:1209\n");
        QTest::newRow("HID_ID missing") << "hid:uevent" << QByteArray("DRIVER=hid-generic\n");
        QTest::newRow("bcdDevice garbage") << "usb:bcdDevice" << QByteArray("01x0\n");
    }
    void damagedSysfsFilesGiveErrors()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, contents);
        HANDLE h = openQuery(m_vendor);
        // file is "dir:name": the prefix picks the hid or the USB directory, and the part after
        // ':' is the file name; usb:bcdDevice, for example, writes bcdDevice in the USB device
        // directory.
        const QString directory = file.startsWith("hid:") ? m_sysfs->hidDevicePath(m_vendor)
                                                          : m_sysfs->usbDevicePath(m_usb);
        overwrite(directory + "/" + file.section(':', 1), contents);
        HIDD_ATTRIBUTES attributes{};
        // Any one of these damaged files makes the whole attributes call fail, not just the
        // affected field.
        QVERIFY(!HidD_GetAttributes(h, &attributes));
        CloseHandle(h);
    }

    void damagedDescriptorsLoseOnlyTheIndexedStrings_data()
    {
        QTest::addColumn<QByteArray>("descriptors");
        QTest::newRow("truncated device descriptor") << QByteArray::fromHex("12010002");
        QTest::newRow("zero bLength")
            << QByteArray::fromHex("120100020000004009120 15A000101020301 0000").replace(' ', "");
        QTest::newRow("bLength past the end")
            << QByteArray::fromHex("1201000200000040091201 5A0001010203 01 09 02 FF")
                   .replace(' ', "");
        QTest::newRow("empty") << QByteArray();
    }
    void damagedDescriptorsLoseOnlyTheIndexedStrings()
    {
        QFETCH(QByteArray, descriptors);
        overwrite(m_sysfs->usbDevicePath(m_usb) + "/descriptors", descriptors);
        HANDLE vendor = openQuery(m_vendor);
        // Indices 2 and 4 both fail once the descriptors cannot be read.
        QCOMPARE(indexed(vendor, 2), QString());
        QCOMPARE(indexed(vendor, 4), QString());
        // Without descriptors the interface attribute and bNumInterfaces still tell.
        QCOMPARE(query(vendor, Query::Product), QStringLiteral("Vendor Interface"));
        CloseHandle(vendor);
    }

    void queriesFailOnceTheDeviceIsGone()
    {
        HANDLE h = openQuery(m_vendor);
        m_vendor->unplug();
        HIDD_ATTRIBUTES attributes{};
        // After unplug, attributes fail on the still-open handle, while preparsed data from the
        // same handle is still returned.
        QVERIFY(!HidD_GetAttributes(h, &attributes));
        PHIDP_PREPARSED_DATA data = nullptr;
        QVERIFY(HidD_GetPreparsedData(h, &data)); // read at open, as Windows keeps it
        HidD_FreePreparsedData(data);
        CloseHandle(h);
    }
};

QTEST_GUILESS_MAIN(tst_HidStrings)
#include "tst_hidstrings.moc"
