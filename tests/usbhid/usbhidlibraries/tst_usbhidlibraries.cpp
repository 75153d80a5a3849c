/*
 * Tests the reference-counted binding of the HID, configuration manager and setup functions and
 * the Lib wrappers placed in front of them. Each LoadHidLibraries call is a take and each
 * FreeHidLibraries call a release; the functions stay bound while takes outnumber releases. A take
 * fails as a whole when an export is marked absent through Platform::SetFunctionAbsent. While
 * nothing is bound the wrappers return failure without calling through. NarrowHidString is checked
 * separately: it turns UTF-16 text into bytes in place without writing past the given length.
 */
#include "UsbHidLibraries.h"

#include "PlatformConfig.h"

#include <QByteArray>
#include <QtTest>

#include <cstring>

namespace {

// Little-endian UTF-16 units, as the HID class driver returns strings.
QByteArray Utf16(const QList<quint16>& units)
{
    // Each unit is written low byte first, then high byte.
    QByteArray bytes;
    for (quint16 unit : units) {
        bytes.append(char(unit & 0xFF));
        bytes.append(char(unit >> 8));
    }
    return bytes;
}

QByteArray Utf16(const QString& text)
{
    QList<quint16> units;
    for (QChar c : text)
        units.append(c.unicode());
    // The zero unit terminates the text.
    units.append(0);
    return Utf16(units);
}

// Probes the binding through two wrappers with visible outputs: unbound, the GUID request zeroes
// the 0xAB-filled GUID and the class-list request returns INVALID_HANDLE_VALUE, and both must hold
// to count as unbound.
bool ThinFunctionsAreUnbound()
{
    GUID guid;
    memset(&guid, 0xAB, sizeof(guid));
    LibHidD_GetHidGuid(&guid);
    const GUID zero = GUID();
    HDEVINFO list = LibSetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
    // A real list, returned while bound, is released so the probe leaves nothing open.
    if (list != INVALID_HANDLE_VALUE)
        LibSetupDiDestroyDeviceInfoList(list);
    return memcmp(&guid, &zero, sizeof(guid)) == 0 && list == INVALID_HANDLE_VALUE;
}

} // namespace

class TestUsbHidLibraries : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void takesAreCounted();
    void releaseWithoutTakeDoesNothing();
    void missingFunctionLeavesNothingBound_data();
    void missingFunctionLeavesNothingBound();
    void unboundThinFunctionsFailWithoutCalling();
    void narrowing_data();
    void narrowing();
    void failedStringRequestLeavesEmptyText();
};

void TestUsbHidLibraries::cleanup()
{
    // Runs after every test: clears the absent marks and releases takes until nothing is bound, so
    // each test starts from a count of 0.
    Platform::ClearAbsentFunctions();
    while (IsHidLibrariesLoaded())
        FreeHidLibraries();
}

void TestUsbHidLibraries::takesAreCounted()
{
    QVERIFY(LoadHidLibraries());
    QVERIFY(LoadHidLibraries());
    QVERIFY(IsHidLibrariesLoaded());
    GUID guid = GUID();
    LibHidD_GetHidGuid(&guid);
    QCOMPARE(guid.Data1, ULONG(0x4D1E55B2));

    // After one release of two takes the functions stay bound.
    FreeHidLibraries();
    QVERIFY(IsHidLibrariesLoaded());
    QVERIFY(!ThinFunctionsAreUnbound());

    FreeHidLibraries();
    QVERIFY(!IsHidLibrariesLoaded());
    QVERIFY(ThinFunctionsAreUnbound());
}

void TestUsbHidLibraries::releaseWithoutTakeDoesNothing()
{
    // A release at a count of 0 leaves the count there, so the take that follows binds and one
    // release unbinds again.
    FreeHidLibraries();
    QVERIFY(!IsHidLibrariesLoaded());
    QVERIFY(LoadHidLibraries());
    FreeHidLibraries();
    QVERIFY(!IsHidLibrariesLoaded());
}

void TestUsbHidLibraries::missingFunctionLeavesNothingBound_data()
{
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<QByteArray>("function");
    // The rows mark exports in each of the three libraries absent, including one the tests never
    // call through, and each of them is enough to fail the take.
    QTest::newRow("first") << QByteArray("hid.dll") << QByteArray("HidD_GetAttributes");
    QTest::newRow("never called") << QByteArray("hid.dll") << QByteArray("HidD_GetNumInputBuffers");
    QTest::newRow("configuration manager")
        << QByteArray("cfgmgr32.dll") << QByteArray("CM_Get_Sibling");
    QTest::newRow("last") << QByteArray("setupapi.dll")
                          << QByteArray("SetupDiDestroyDeviceInfoList");
}

void TestUsbHidLibraries::missingFunctionLeavesNothingBound()
{
    QFETCH(QByteArray, library);
    QFETCH(QByteArray, function);
    Platform::SetFunctionAbsent(library.constData(), function.constData(), true);

    QVERIFY(!LoadHidLibraries());
    QVERIFY(!IsHidLibrariesLoaded());
    QVERIFY(ThinFunctionsAreUnbound());
    // The release of a taker whose binding failed finds nothing to release.
    FreeHidLibraries();

    // The failed take left the count at 0: one take and one release bind and unbind again.
    Platform::SetFunctionAbsent(library.constData(), function.constData(), false);
    QVERIFY(LoadHidLibraries());
    QVERIFY(IsHidLibrariesLoaded());
    FreeHidLibraries();
    QVERIFY(!IsHidLibrariesLoaded());
}

void TestUsbHidLibraries::unboundThinFunctionsFailWithoutCalling()
{
    QVERIFY(!IsHidLibrariesLoaded());
    HANDLE handle = INVALID_HANDLE_VALUE;
    char buffer[16];
    memset(buffer, 'x', sizeof(buffer));
    HIDD_ATTRIBUTES attributes = HIDD_ATTRIBUTES();
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    HIDP_CAPS caps = HIDP_CAPS();
    ULONG count = 0;
    // The devnode starts at 7 so the final check shows the failing calls leave it at 0.
    DEVINST node = 7;
    SP_DEVICE_INTERFACE_DATA interfaceData = SP_DEVICE_INTERFACE_DATA();
    GUID guid = GUID();

    QVERIFY(!LibHidD_GetAttributes(handle, &attributes));
    QVERIFY(!LibHidD_GetPreparsedData(handle, &preparsed));
    QVERIFY(LibHidP_GetCaps(preparsed, &caps) != HIDP_STATUS_SUCCESS);
    QVERIFY(!LibHidD_FreePreparsedData(preparsed));
    QVERIFY(!LibHidD_GetNumInputBuffers(handle, &count));
    QVERIFY(!LibHidD_SetNumInputBuffers(handle, 64));
    QVERIFY(!LibHidD_GetFeature(handle, buffer, sizeof(buffer)));
    QVERIFY(!LibHidD_SetFeature(handle, buffer, sizeof(buffer)));
    QVERIFY(!LibHidD_GetManufacturerString(handle, buffer, sizeof(buffer)));
    // The string wrappers clear the first byte even when they fail.
    QCOMPARE(buffer[0], '\0');
    QVERIFY(!LibHidD_GetSerialNumberString(handle, buffer, sizeof(buffer)));
    QVERIFY(!LibHidD_GetIndexedString(handle, 2, buffer, sizeof(buffer)));
    QVERIFY(!LibHidD_GetProductString(handle, buffer, sizeof(buffer)));
    QVERIFY(LibCM_Locate_DevNodeA(&node, nullptr, 0) != CR_SUCCESS);
    QVERIFY(LibCM_Get_Child(&node, 1, 0) != CR_SUCCESS);
    QVERIFY(LibCM_Get_Sibling(&node, 1, 0) != CR_SUCCESS);
    QVERIFY(LibCM_Get_Parent(&node, 1, 0) != CR_SUCCESS);
    QVERIFY(CM_Get_Grandparent(&node, 1) != CR_SUCCESS);
    QCOMPARE(node, DEVINST(0));
    QCOMPARE(LibSetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT),
             HDEVINFO(INVALID_HANDLE_VALUE));
    QVERIFY(!LibSetupDiEnumDeviceInterfaces(nullptr, nullptr, &guid, 0, &interfaceData));
    QVERIFY(!LibSetupDiOpenDeviceInterfaceA(nullptr, "x", 0, &interfaceData));
    DWORD required = 0;
    QVERIFY(!LibSetupDiGetDeviceInterfaceDetailA(nullptr, &interfaceData, nullptr, 0, &required,
                                                 nullptr));
    QVERIFY(!LibSetupDiDestroyDeviceInfoList(nullptr));
}

void TestUsbHidLibraries::narrowing_data()
{
    QTest::addColumn<QByteArray>("utf16");
    QTest::addColumn<int>("bufferLength");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray kordalis = Utf16(QStringLiteral("Kordalis IO"));
    QTest::newRow("Kordalis IO") << kordalis << 256 << QByteArray("Kordalis IO");
    QTest::newRow("empty") << Utf16(QString()) << 256 << QByteArray();
    // A unit whose low byte is 0, such as U+0100, narrows to 0 and ends the text, even as the
    // first unit.
    QTest::newRow("U+0100 first") << Utf16(QList<quint16>{0x0100, 'A', 0}) << 256 << QByteArray();
    QTest::newRow("U+0100 later ends the text")
        << Utf16(QList<quint16>{'A', 'B', 0x0100, 'C', 0}) << 256 << QByteArray("AB");
    // Each unit keeps only its low byte: 0x0142 becomes 0x42, 'B', and 0x00E9 becomes 0xE9.
    QTest::newRow("high byte dropped")
        << Utf16(QList<quint16>{'A', 0x0142, 0x00E9, 0}) << 256 << QByteArray("AB\xE9");
    // Without a terminator inside the buffer the text ends with the buffer.
    QTest::newRow("no terminator in buffer")
        << Utf16(QList<quint16>{'a', 'b', 'c', 'd'}) << 8 << QByteArray("abcd");
    // Five bytes hold two whole units and half a third, so only "ab" comes out; one byte holds no
    // whole unit and gives empty text.
    QTest::newRow("odd buffer length")
        << Utf16(QList<quint16>{'a', 'b', 'c', 0}) << 5 << QByteArray("ab");
    QTest::newRow("one byte buffer") << Utf16(QList<quint16>{'a', 0}) << 1 << QByteArray();
}

void TestUsbHidLibraries::narrowing()
{
    QFETCH(QByteArray, utf16);
    QFETCH(int, bufferLength);
    QFETCH(QByteArray, expected);
    // The buffer is the larger of the given length and the input, plus 8 guard bytes, all set to
    // 0x7F; only the first bufferLength bytes receive input.
    QByteArray buffer(qMax(bufferLength, int(utf16.size())) + 8, '\x7F');
    memcpy(buffer.data(), utf16.constData(), size_t(qMin(int(utf16.size()), bufferLength)));
    // Everything from bufferLength on must come out unchanged, showing nothing is written past the
    // given length.
    const QByteArray guard = buffer.mid(bufferLength);

    NarrowHidString(buffer.data(), ULONG(bufferLength));

    QCOMPARE(QByteArray(buffer.constData()), expected);
    QCOMPARE(buffer.mid(bufferLength), guard);
}

// With nothing bound, a string request fails and its buffer reads as empty text.
void TestUsbHidLibraries::failedStringRequestLeavesEmptyText()
{
    char buffer[8] = {'s', 't', 'a', 'l', 'e', 0, 0, 0};
    QVERIFY(!LibHidD_GetProductString(INVALID_HANDLE_VALUE, buffer, sizeof(buffer)));
    QCOMPARE(QByteArray(buffer), QByteArray());
    // A zero-length buffer is not written at all.
    char untouched = 'u';
    QVERIFY(!LibHidD_GetIndexedString(INVALID_HANDLE_VALUE, 2, &untouched, 0));
    QCOMPARE(untouched, 'u');
}

QTEST_GUILESS_MAIN(TestUsbHidLibraries)
#include "tst_usbhidlibraries.moc"
