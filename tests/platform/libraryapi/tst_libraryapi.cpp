// LoadLibraryA/GetProcAddress/FreeLibrary over the layer's three libraries, the thread-local
// last error and the device-notification registration.

#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>
extern "C" {
#include <hidpi.h>
#include <hidsdi.h>
}

#include <PlatformConfig.h>

#include <QtTest>

#include <thread>

namespace {

using Generic = void (*)();

// Turns any function pointer into one common pointer type. Addresses taken from the import headers
// and addresses returned by GetProcAddress can then be compared as plain values. The pointer is
// only compared, never called through the cast type.
template <class F>
Generic generic(F* function)
{
    return reinterpret_cast<Generic>(function);
}

// GetProcAddress returns FARPROC, so its result is cast to the same Generic type that generic()
// produces. Both sides of the comparison in everyBoundFunctionResolves then have one
// representation.
Generic resolved(FARPROC function)
{
    return reinterpret_cast<Generic>(function);
}

} // namespace

class tst_LibraryApi : public QObject
{
    Q_OBJECT

private slots:
    // Qt runs cleanup after every test function. It removes the absent marks that
    // functionMadeAbsent sets with SetFunctionAbsent, so a name hidden there does not stay hidden
    // for later tests.
    void cleanup() { Platform::ClearAbsentFunctions(); }

    void everyBoundFunctionResolves_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("function");
        QTest::addColumn<void*>("expected");
        // Each row is named after the function. The expected address is the one the test binary
        // links against, converted to void* because QFETCH carries that type.
        const auto row = [](const char* library, const char* function, Generic address) {
            QTest::newRow(function)
                << QString(library) << QString(function) << reinterpret_cast<void*>(address);
        };
        row("hid.dll", "HidD_GetAttributes", generic(&HidD_GetAttributes));
        row("hid.dll", "HidD_GetHidGuid", generic(&HidD_GetHidGuid));
        row("hid.dll", "HidD_GetPreparsedData", generic(&HidD_GetPreparsedData));
        row("hid.dll", "HidP_GetCaps", generic(&HidP_GetCaps));
        row("hid.dll", "HidD_FreePreparsedData", generic(&HidD_FreePreparsedData));
        row("hid.dll", "HidD_GetNumInputBuffers", generic(&HidD_GetNumInputBuffers));
        row("hid.dll", "HidD_SetNumInputBuffers", generic(&HidD_SetNumInputBuffers));
        row("hid.dll", "HidD_GetManufacturerString", generic(&HidD_GetManufacturerString));
        row("hid.dll", "HidD_GetSerialNumberString", generic(&HidD_GetSerialNumberString));
        row("hid.dll", "HidD_GetIndexedString", generic(&HidD_GetIndexedString));
        row("hid.dll", "HidD_GetProductString", generic(&HidD_GetProductString));
        row("hid.dll", "HidD_GetFeature", generic(&HidD_GetFeature));
        row("hid.dll", "HidD_SetFeature", generic(&HidD_SetFeature));
        row("cfgmgr32.dll", "CM_Locate_DevNodeA", generic(&CM_Locate_DevNodeA));
        row("cfgmgr32.dll", "CM_Get_Child", generic(&CM_Get_Child));
        row("cfgmgr32.dll", "CM_Get_Sibling", generic(&CM_Get_Sibling));
        row("cfgmgr32.dll", "CM_Get_Parent", generic(&CM_Get_Parent));
        row("setupapi.dll", "SetupDiOpenDeviceInterfaceA", generic(&SetupDiOpenDeviceInterfaceA));
        row("setupapi.dll", "SetupDiGetDeviceInterfaceDetailA",
            generic(&SetupDiGetDeviceInterfaceDetailA));
        row("setupapi.dll", "SetupDiGetClassDevsA", generic(&SetupDiGetClassDevsA));
        row("setupapi.dll", "SetupDiEnumDeviceInterfaces", generic(&SetupDiEnumDeviceInterfaces));
        row("setupapi.dll", "SetupDiDestroyDeviceInfoList", generic(&SetupDiDestroyDeviceInfoList));
    }
    void everyBoundFunctionResolves()
    {
        QFETCH(QString, library);
        QFETCH(QString, function);
        QFETCH(void*, expected);
        // Comparing against the linked address shows that a dynamic lookup by name reaches the
        // very function the static binding uses, for each of the three libraries.
        HMODULE module = LoadLibraryA(library.toLatin1().constData());
        QVERIFY(module);
        QCOMPARE(reinterpret_cast<void*>(
                     resolved(GetProcAddress(module, function.toLatin1().constData()))),
                 expected);
        // FreeLibrary returns nonzero on success. It balances this row's LoadLibraryA.
        QVERIFY(FreeLibrary(module));
    }

    // Matching ignores case and accepts a name without ".dll", but only the three bound libraries
    // load. Another system library, a longer name that merely starts alike, and the empty name are
    // all refused.
    void libraryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::newRow("exact") << "hid.dll" << true;
        QTest::newRow("upper case") << "SETUPAPI.DLL" << true;
        QTest::newRow("without extension") << "cfgmgr32" << true;
        QTest::newRow("other library") << "kernel32.dll" << false;
        QTest::newRow("similar name") << "hid.dll.bak" << false;
        QTest::newRow("empty") << "" << false;
    }
    void libraryNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, found);
        HMODULE module = LoadLibraryA(name.toLatin1().constData());
        QCOMPARE(module != nullptr, found);
        // A successful load is freed again. A refused one must leave ERROR_MOD_NOT_FOUND in the
        // thread's last error.
        if (found)
            FreeLibrary(module);
        else
            QCOMPARE(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    }

    // Lookup is per library. An unbound hid name, a cfgmgr32 function asked of hid.dll, a null
    // name and a small integer passed as an ordinal (the Win32 convention for values below
    // 0x10000) all give null.
    void unknownAndForeignFunctionsAreMissing()
    {
        HMODULE hid = LoadLibraryA("hid.dll");
        QVERIFY(!GetProcAddress(hid, "HidD_GetInputReport"));
        // The error is read right after the first miss, before another call can overwrite it.
        QCOMPARE(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
        QVERIFY(!GetProcAddress(hid, "CM_Get_Child")); // lives in cfgmgr32.dll
        QVERIFY(!GetProcAddress(hid, nullptr));
        QVERIFY(!GetProcAddress(hid, reinterpret_cast<LPCSTR>(uintptr_t(3)))); // by ordinal
        FreeLibrary(hid);
    }

    void functionMadeAbsent()
    {
        // Marking uses "HID.dll" and unmarking uses "hid". Both must reach the same library, so
        // case and the extension do not matter here either.
        Platform::SetFunctionAbsent("HID.dll", "HidP_GetCaps", true);
        HMODULE hid = LoadLibraryA("hid.dll");
        QVERIFY(!GetProcAddress(hid, "HidP_GetCaps"));
        QCOMPARE(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
        // Only the marked function disappears; the rest of the library still resolves.
        QVERIFY(GetProcAddress(hid, "HidD_GetAttributes"));
        Platform::SetFunctionAbsent("hid", "HidP_GetCaps", false);
        // Clearing the mark restores the name on the handle already open, without a new load.
        QVERIFY(GetProcAddress(hid, "HidP_GetCaps"));
        FreeLibrary(hid);
    }

    // Two loads give the same handle and two references. After the first free, lookups still work.
    // After the second, the handle is dead for both GetProcAddress and FreeLibrary, which reports
    // ERROR_INVALID_HANDLE. The address of a local is refused as a module too.
    void freeLibraryCountsReferences()
    {
        HMODULE first = LoadLibraryA("setupapi.dll");
        HMODULE second = LoadLibraryA("setupapi.dll");
        QCOMPARE(first, second);
        QVERIFY(FreeLibrary(first));
        QVERIFY(GetProcAddress(second, "SetupDiGetClassDevsA"));
        QVERIFY(FreeLibrary(second));
        QVERIFY(!GetProcAddress(second, "SetupDiGetClassDevsA"));
        QVERIFY(!FreeLibrary(second));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        QVERIFY(!FreeLibrary(reinterpret_cast<HMODULE>(&first)));
    }

    // The other thread starts with last error 0, not the 1234 set here. Its own 77 does not reach
    // this thread.
    void lastErrorIsPerThread()
    {
        SetLastError(1234);
        DWORD seenByOther = 0;
        std::thread other([&seenByOther] {
            seenByOther = GetLastError();
            SetLastError(77);
        });
        other.join();
        QCOMPARE(seenByOther, DWORD(0));
        QCOMPARE(GetLastError(), DWORD(1234));
    }

    void deviceNotificationRegistration_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<DWORD>("size");
        QTest::addColumn<DWORD>("type");
        QTest::addColumn<DWORD>("flags");
        QTest::addColumn<DWORD>("error"); // 0: registration succeeds
        // The full size of the ANSI interface filter. The "record too small" row gives only 8
        // bytes, less than this.
        const DWORD full = sizeof(DEV_BROADCAST_DEVICEINTERFACE_A);
        QTest::newRow("as the transport registers")
            << true << full << DWORD(DBT_DEVTYP_DEVICEINTERFACE) << DWORD(0) << DWORD(0);
        QTest::newRow("all interface classes")
            << true << full << DWORD(DBT_DEVTYP_DEVICEINTERFACE)
            << DWORD(DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) << DWORD(0);
        QTest::newRow("no window") << false << full << DWORD(DBT_DEVTYP_DEVICEINTERFACE) << DWORD(0)
                                   << DWORD(ERROR_INVALID_WINDOW_HANDLE);
        QTest::newRow("record too small") << true << DWORD(8) << DWORD(DBT_DEVTYP_DEVICEINTERFACE)
                                          << DWORD(0) << DWORD(ERROR_INVALID_DATA);
        QTest::newRow("volume filter")
            << true << full << DWORD(DBT_DEVTYP_VOLUME) << DWORD(0) << DWORD(ERROR_INVALID_DATA);
        // 0x10 is a flag bit outside the two accepted values, 0 and
        // DEVICE_NOTIFY_ALL_INTERFACE_CLASSES.
        QTest::newRow("unknown flags") << true << full << DWORD(DBT_DEVTYP_DEVICEINTERFACE)
                                       << DWORD(0x10) << DWORD(ERROR_INVALID_FLAGS);
    }
    void deviceNotificationRegistration()
    {
        QFETCH(bool, window);
        QFETCH(DWORD, size);
        QFETCH(DWORD, type);
        QFETCH(DWORD, flags);
        QFETCH(DWORD, error);
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = size;
        filter.dbcc_devicetype = type;
        // The HID class GUID is filled in so that the filter asks for the interface class the
        // transport watches.
        HidD_GetHidGuid(&filter.dbcc_classguid);
        int dummyWindow = 0;
        // The success rows only need a non-null recipient. A local's address supplies one without
        // creating a window.
        HANDLE recipient = window ? static_cast<HANDLE>(&dummyWindow) : nullptr;
        HDEVNOTIFY notification = RegisterDeviceNotificationA(recipient, &filter, flags);
        if (error != 0) {
            QVERIFY(!notification);
            QCOMPARE(GetLastError(), error);
            return;
        }
        QVERIFY(notification);
        // The notification handle is released with UnregisterDeviceNotification only; CloseHandle
        // must refuse it and leave it registered.
        QVERIFY(!CloseHandle(notification)); // not a kernel handle
        QVERIFY(UnregisterDeviceNotification(notification));
        // Once released, the handle is invalid. A second unregistration fails with
        // ERROR_INVALID_HANDLE.
        QVERIFY(!UnregisterDeviceNotification(notification));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
};

QTEST_GUILESS_MAIN(tst_LibraryApi)
#include "tst_libraryapi.moc"
