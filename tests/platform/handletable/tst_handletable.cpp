// Handle values as Windows hands them out: multiples of four, a closed value given out again,
// the most recently closed first, whatever kind of object held it before.

#include <windows.h>

extern "C" {
#include <hidpi.h>
#include <hidsdi.h>
}

#include "FakeSysfs.h"

#include <QtTest>

#include <cstdint>

namespace {

uintptr_t valueOf(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

HANDLE newEvent()
{
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

HANDLE openNode(const SimulatedHidDevice* device, DWORD access)
{
    return CreateFileA(device->nodePath().toLocal8Bit().constData(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

} // namespace

class tst_HandleTable : public QObject
{
    Q_OBJECT

private slots:
    void closedValuesComeBackMostRecentFirst()
    {
        HANDLE a = newEvent();
        HANDLE b = newEvent();
        HANDLE c = newEvent();
        QVERIFY(a && b && c);
        for (HANDLE h : {a, b, c})
            QCOMPARE(valueOf(h) % 4, uintptr_t(0));
        QVERIFY(CloseHandle(a));
        QVERIFY(CloseHandle(c));
        HANDLE first = newEvent();
        HANDLE second = newEvent();
        HANDLE third = newEvent();
        QCOMPARE(first, c);
        QCOMPARE(second, a);
        QVERIFY(third != a && third != b && third != c);
        for (HANDLE h : {first, second, third, b})
            QVERIFY(CloseHandle(h));
    }

    void doubleCloseFailsWhileTheValueIsFree()
    {
        HANDLE h = newEvent();
        QVERIFY(CloseHandle(h));
        QVERIFY(!CloseHandle(h));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        QCOMPARE(WaitForSingleObject(h, 0), DWORD(WAIT_FAILED));
    }

    // The hazard every user of handles must avoid: a value kept after its close reaches the
    // object that holds it now, of another kind or the same.
    void staleValueReachesTheObjectThatHoldsItNow()
    {
        FakeSysfs sysfs;
        QVERIFY(sysfs.isValid());
        SimulatedHidDevice* device =
            sysfs.addInterface(sysfs.addUsbDevice({}), {FakeSysfs::vendorDescriptor(8, 8)});

        HANDLE event = newEvent();
        QVERIFY(CloseHandle(event));
        HANDLE file = openNode(device, GENERIC_READ | GENERIC_WRITE);
        QCOMPARE(file, event);
        QTRY_COMPARE(device->openHandleCount(), 1);
        QVERIFY(!SetEvent(event)); // a file now: not an event any more
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

        QVERIFY(CloseHandle(event)); // closes the file
        QTRY_COMPARE(device->openHandleCount(), 0);
        HIDD_ATTRIBUTES attributes{};
        QVERIFY(!HidD_GetAttributes(file, &attributes));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

        HANDLE again = newEvent();
        QCOMPARE(again, file);
        QCOMPARE(WaitForSingleObject(again, 0), DWORD(WAIT_TIMEOUT));
        QVERIFY(CloseHandle(again));
    }
};

QTEST_GUILESS_MAIN(tst_HandleTable)
#include "tst_handletable.moc"
