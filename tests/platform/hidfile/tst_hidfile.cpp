// Reports through CreateFileA/ReadFile/WriteFile and their overlapped and alertable forms,
// against simulated devices behind a fixture tree.

#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>
extern "C" {
#include <hidpi.h>
#include <hidsdi.h>
}

#include "FakeSysfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Records what the host sends; optionally answers feature requests, or unplugs (and plugs
// again) on a report.
class RecordingDevice : public SimulatedHidDevice
{
public:
    // Calls the base class's stop() from the derived destructor, while the hook overrides below
    // and the lists they fill still exist; once the base destructor runs, virtual calls no longer
    // reach these overrides.
    ~RecordingDevice() override { stop(); }

    // Returns a copy taken under the mutex. The hook overrides append to the lists, and the test
    // thread reads them, so every access to them goes through m_mutex.
    QList<QByteArray> outputReports() const
    {
        QMutexLocker locker(&m_mutex);
        return m_output;
    }
    QList<QByteArray> featureReports() const
    {
        QMutexLocker locker(&m_mutex);
        return m_features;
    }
    // An empty answer makes handleGetFeature refuse the request. A non-empty answer is copied in
    // after the report-id byte of each later request.
    void setFeatureAnswer(const QByteArray& data)
    {
        QMutexLocker locker(&m_mutex);
        m_featureAnswer = data;
    }
    // Set by the test thread and read in handleOutputReport, so they are atomic rather than
    // guarded by m_mutex.
    std::atomic<bool> unplugOnOutput{false};
    std::atomic<bool> replugOnOutput{false};

protected:
    // Records the report first, then acts on the flags. With replugOnOutput, an unplug always
    // comes before the replug within the same call. The lock scope ends before unplug(), so the
    // mutex is not held across unplug() or replug().
    void handleOutputReport(const QByteArray& report) override
    {
        {
            QMutexLocker locker(&m_mutex);
            m_output.append(report);
        }
        if (unplugOnOutput || replugOnOutput)
            unplug();
        if (replugOnOutput)
            replug();
    }
    // Accepts every feature report and keeps it whole, report-id byte included, as
    // featureReportsReachTheDevice compares it.
    bool handleSetFeature(const QByteArray& report) override
    {
        QMutexLocker locker(&m_mutex);
        m_features.append(report);
        return true;
    }
    // replace(1, size, answer) keeps byte 0, the report id, and overwrites the bytes after it. For
    // example, answer "abcd" written into the request 00 7F 7F 7F 7F gives 00 'a' 'b' 'c' 'd'.
    bool handleGetFeature(QByteArray& report) override
    {
        QMutexLocker locker(&m_mutex);
        if (m_featureAnswer.isEmpty())
            return false;
        report.replace(1, m_featureAnswer.size(), m_featureAnswer);
        return true;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable QMutex m_mutex;
    QList<QByteArray> m_output;
    QList<QByteArray> m_features;
    QByteArray m_featureAnswer;
};

// Opens an existing node with read and write sharing. flags carries FILE_FLAG_OVERLAPPED where a
// test needs transfers that may pend. Access 0 gives a query-only handle. A failed open returns
// INVALID_HANDLE_VALUE, which the tests compare against.
HANDLE openNode(const SimulatedHidDevice* device, DWORD access, DWORD flags = 0)
{
    return CreateFileA(device->nodePath().toLocal8Bit().constData(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Fills the array with consecutive byte values starting at first. For example, pattern(3, 'a') is
// "abc" and pattern(64, 's') starts "stu".
QByteArray pattern(int size, char first)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(first + i);
    return bytes;
}

// One manual-reset event and OVERLAPPED for a test's transfer.
struct Overlapped
{
    // The event is manual-reset and starts unsignalled. ZeroMemory clears the offset and status
    // fields before any use. An Overlapped must outlive every transfer that still uses its ov,
    // because the destructor closes the event.
    Overlapped()
    {
        ZeroMemory(&ov, sizeof ov);
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~Overlapped() { CloseHandle(ov.hEvent); }
    OVERLAPPED ov;
};

// Written by countCompletion and read by the test thread. readFileExCompletesOnlyInAlertableWait
// resets completions to 0 before it issues its read.
std::atomic<int> completions{0};
std::atomic<DWORD> lastCompletionError{0};
std::atomic<DWORD> lastCompletionBytes{0};

// Completion routine for ReadFileEx. It runs on the issuing thread during an alertable wait and
// records the status and byte count of the transfer.
VOID WINAPI countCompletion(DWORD error, DWORD bytes, LPOVERLAPPED)
{
    lastCompletionError = error;
    lastCompletionBytes = bytes;
    ++completions;
}

// Used for reads whose result the caller fetches with GetOverlappedResult instead.
VOID WINAPI ignoreCompletion(DWORD, DWORD, LPOVERLAPPED) {}

// The answer to a feature request comes behind every report the device sent before it (the
// device refuses it here, which is answer enough).
void waitUntilReportsArrived(HANDLE h)
{
    // Two bytes: report id 0 and one data byte. The return value is ignored, because only the
    // round trip matters.
    char feature[2] = {};
    HidD_GetFeature(h, feature, sizeof feature);
}

// A pseudo-terminal pair in raw mode stands in for a hidraw node: the layer opens the slave by
// its path and reads it with read(), as it reads hidraw; the test plays the device on the
// master. Closing the master hangs the slave up, as an unplug ends a hidraw node: poll()
// reports POLLHUP, read() fails or ends, write() fails with EIO and the path is gone.
class PseudoTerminal
{
public:
    // Each step must succeed in turn: posix_openpt, grantpt, unlockpt, ptsname_r, opening the
    // slave, then tcgetattr. Any failure returns early with m_valid still false, and the tests
    // then skip. O_NOCTTY keeps the slave from becoming this process's controlling terminal.
    PseudoTerminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[64];
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0)
            return;
        m_slavePath = QString::fromLocal8Bit(name);
        // Held open for the line settings and to see what the layer has not read yet.
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        if (m_slave < 0 || ::tcgetattr(m_slave, &settings) != 0)
            return;
        ::cfmakeraw(&settings);
        m_valid = ::tcsetattr(m_slave, TCSANOW, &settings) == 0;
    }
    // Closes the master before the slave; hangUp() does nothing if the test has already called it.
    ~PseudoTerminal()
    {
        hangUp();
        if (m_slave >= 0)
            ::close(m_slave);
    }

    bool isValid() const { return m_valid; }
    QString slavePath() const { return m_slavePath; }

    // One input report, as hidraw's read() returns it. Wait until hasUnread() is false before
    // the next, so that each is one read() of its own.
    bool sendReport(const QByteArray& report)
    {
        // One write() on the master. It succeeds only when every byte went out in that call.
        return ::write(m_master, report.constData(), size_t(report.size())) == report.size();
    }
    // poll() first moves what the master wrote on to the slave's input, so false means the
    // layer has read it.
    bool hasUnread() const
    {
        // Zero timeout: poll() returns at once. Any ready event on the slave, such as input not
        // yet read, counts as unread.
        pollfd entry{m_slave, POLLIN, 0};
        return ::poll(&entry, 1, 0) != 0;
    }
    // What the layer wrote to the node so far.
    QByteArray written()
    {
        // Switches the master to non-blocking for one read(), so that an empty master returns
        // nothing instead of blocking, then restores the flags. Each call returns at most 4096
        // bytes, so callers add up successive calls, as the += inside QTRY_COMPARE does.
        QByteArray bytes(4096, '\0');
        const int flags = ::fcntl(m_master, F_GETFL);
        ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
        const ssize_t size = ::read(m_master, bytes.data(), size_t(bytes.size()));
        ::fcntl(m_master, F_SETFL, flags);
        return size > 0 ? bytes.left(int(size)) : QByteArray();
    }
    void hangUp()
    {
        // Setting m_master to -1 makes a second call do nothing, so both the tests and the
        // destructor may call it.
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    bool m_valid = false;
};

int openDescriptorCount()
{
    // Counts this process's open descriptors from the entries of /proc/self/fd. Whatever the
    // listing itself opens is counted the same way on each call, so only the difference between
    // two calls is meaningful.
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                   .size());
}

// Reads one report on an overlapped handle, waiting up to five seconds when none is queued.
bool readReport(HANDLE h, QByteArray& buffer, DWORD& error)
{
    // Starts an overlapped read. If it pends, the function waits up to 5000 ms and cancels the
    // read on timeout, then waits with bWait TRUE for the final result, so o never goes out of
    // scope while the read is still in flight.
    Overlapped o;
    DWORD n = 0;
    bool done = ReadFile(h, buffer.data(), DWORD(buffer.size()), &n, &o.ov);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(o.ov.hEvent, 5000) != WAIT_OBJECT_0)
            CancelIo(h);
        done = GetOverlappedResult(h, &o.ov, &n, TRUE);
    }
    // GetLastError() still holds the failure of ReadFile or GetOverlappedResult here, because
    // nothing in between changes it.
    error = done ? DWORD(ERROR_SUCCESS) : GetLastError();
    // True only when the whole buffer was filled. With a 65-byte buffer, each report arrives as
    // exactly 65 bytes, padded or cut, so a shorter count means failure.
    return done && n == DWORD(buffer.size());
}
} // namespace

class tst_HidFile : public QObject
{
    Q_OBJECT

private:
    // Recreated for each test function. m_device comes from this fixture and is never deleted on
    // its own; cleanup deletes only m_sysfs.
    FakeSysfs* m_sysfs = nullptr;
    RecordingDevice* m_device = nullptr;

    // Each call adds a new USB device with a single interface named "Vendor IO", so data-driven
    // tests get a fresh device next to m_device.
    RecordingDevice* addDevice(const QByteArray& descriptor)
    {
        const int usb = m_sysfs->addUsbDevice({});
        return m_sysfs->addInterface<RecordingDevice>(usb, {descriptor, "Vendor IO"});
    }

private slots:
    // Qt Test runs init before every test function. Every test therefore starts with a fresh
    // fixture and a device whose transfers, as the read and write tests show, are 65 bytes: the id
    // plus 64 data bytes.
    void init()
    {
        m_sysfs = new FakeSysfs;
        QVERIFY(m_sysfs->isValid());
        m_device = addDevice(FakeSysfs::vendorDescriptor(64, 64));
    }
    void cleanup()
    {
        delete m_sysfs;
        m_sysfs = nullptr;
    }

    // Each read returns the report id followed by exactly the input length. An unnumbered report
    // gets a 0 in front. "xyz" becomes 0, x, y, z and 61 zeros, 65 bytes in all. 100 sent bytes
    // are cut to 64. In the numbered row the device sends id 5 itself and 9 bytes come back.
    void readDeliversWindowsLayout_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray full = pattern(64, 'A');
        QTest::newRow("unnumbered: id 0 prepended")
            << FakeSysfs::vendorDescriptor(64, 64) << full << QByteArray(1, '\0') + full;
        QTest::newRow("short report zero-padded")
            << FakeSysfs::vendorDescriptor(64, 64) << QByteArray("xyz")
            << QByteArray(1, '\0') + QByteArray("xyz") + QByteArray(61, '\0');
        QTest::newRow("overlong report cut")
            << FakeSysfs::vendorDescriptor(64, 64) << pattern(100, 'a')
            << QByteArray(1, '\0') + pattern(64, 'a');
        QTest::newRow("numbered: id kept")
            << FakeSysfs::vendorDescriptor(8, 8, 0, 5) << QByteArray("\x05") + pattern(8, '0')
            << QByteArray("\x05") + pattern(8, '0');
    }
    // The buffer is 200 bytes of 0x55, larger than any report. A synchronous ReadFile must fill
    // exactly the expected bytes and leave the byte just after them untouched.
    void readDeliversWindowsLayout()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, expected);
        RecordingDevice* device = addDevice(descriptor);
        HANDLE h = openNode(device, GENERIC_READ | GENERIC_WRITE);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        device->sendInputReport(sent);
        QByteArray buffer(200, char(0x55));
        DWORD read = 0;
        QVERIFY(ReadFile(h, buffer.data(), DWORD(buffer.size()), &read, nullptr));
        QCOMPARE(int(read), expected.size());
        QCOMPARE(buffer.left(int(read)), expected);
        QCOMPARE(buffer.at(int(read)), char(0x55)); // nothing written past the report
        CloseHandle(h);
    }

    // No report is sent. The length check must therefore fail before any wait, or this synchronous
    // read would block. read starts at 7 to show that a failed call resets it to 0.
    void readRejectsBufferShorterThanReport()
    {
        HANDLE h = openNode(m_device, GENERIC_READ);
        char buffer[64];
        DWORD read = 7;
        QVERIFY(!ReadFile(h, buffer, sizeof buffer, &read, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
        QCOMPARE(read, DWORD(0));
        CloseHandle(h);
    }

    // Only 65 bytes, the id plus the 64-byte output report, is accepted. One byte less, one byte
    // more, or the id alone are all rejected.
    void writeSendsExactlyOutputReportLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("output report length") << 65 << true;
        QTest::newRow("without report id") << 64 << false;
        QTest::newRow("one byte more") << 66 << false;
        QTest::newRow("id only") << 1 << false;
    }
    // The report is id 0 followed by length - 1 pattern bytes. For the "id only" row the pattern
    // is empty. A rejected write must leave outputReportCount at 0, showing that the check happens
    // before anything reaches the device.
    void writeSendsExactlyOutputReportLength()
    {
        QFETCH(int, length);
        QFETCH(bool, accepted);
        HANDLE h = openNode(m_device, GENERIC_READ | GENERIC_WRITE);
        QByteArray report = QByteArray(1, '\0') + pattern(length - 1, 'a');
        DWORD written = 0;
        const BOOL ok = WriteFile(h, report.constData(), DWORD(length), &written, nullptr);
        QCOMPARE(bool(ok), accepted);
        if (accepted) {
            QCOMPARE(int(written), length);
            QTRY_COMPARE(m_device->outputReports(), QList<QByteArray>{report});
        } else {
            QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
            QCOMPARE(m_device->outputReportCount(), 0);
        }
        CloseHandle(h);
    }

    // Access 0 gives a query handle. HID queries work on it, but a read is denied. A GENERIC_READ
    // handle can read but not write.
    void accessRightsAreEnforced()
    {
        char buffer[65] = {};
        DWORD n = 0;
        HANDLE query = openNode(m_device, 0);
        QVERIFY(query != INVALID_HANDLE_VALUE);
        QCOMPARE(m_device->openHandleCount(), 0); // a query handle does not open the node
        HIDD_ATTRIBUTES attributes{};
        QVERIFY(HidD_GetAttributes(query, &attributes));
        QVERIFY(!ReadFile(query, buffer, sizeof buffer, &n, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        CloseHandle(query);

        HANDLE readOnly = openNode(m_device, GENERIC_READ);
        QVERIFY(!WriteFile(readOnly, buffer, sizeof buffer, &n, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        CloseHandle(readOnly);
    }

    // refused true means every open with read or write access fails with ERROR_ACCESS_DENIED. Open
    // with access 0 must succeed for every row.
    void keyboardsAndMiceOpenForQueriesOnly_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<bool>("refused");
        const QByteArray vendor = FakeSysfs::vendorDescriptor(8, 8);
        const QByteArray keyboard = FakeSysfs::bootKeyboardDescriptor();
        QTest::newRow("boot keyboard") << keyboard << true;
        QTest::newRow("boot mouse") << FakeSysfs::bootMouseDescriptor() << true;
        // One node carries every top-level collection of its interface; it would deliver the
        // keystrokes too.
        QTest::newRow("keyboard behind a vendor collection") << vendor + keyboard << true;
        QTest::newRow("vendor collection") << vendor << false;
        QTest::newRow("keypad") << QByteArray::fromHex("05010907A101750895018102C0") << false;
        QTest::newRow("joystick") << QByteArray::fromHex("05010904A101750895018102C0") << false;
        QTest::newRow("consumer control")
            << QByteArray::fromHex("050C0901A101750895018102C0") << false;
        QTest::newRow("keyboard usage on a vendor page")
            << QByteArray::fromHex("0600FF0906A101750895018102C0") << false;
        QTest::newRow("keyboard as a four-byte usage")
            << QByteArray::fromHex("0B06000100A101750895018102C0") << true;
    }
    // All three access combinations are tried with FILE_FLAG_OVERLAPPED, and the last error is
    // cleared before each, so the check sees only this open's error.
    void keyboardsAndMiceOpenForQueriesOnly()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(bool, refused);
        RecordingDevice* device = addDevice(descriptor);
        for (DWORD access :
             {DWORD(GENERIC_READ | GENERIC_WRITE), DWORD(GENERIC_READ), DWORD(GENERIC_WRITE)}) {
            SetLastError(ERROR_SUCCESS);
            HANDLE h = openNode(device, access, FILE_FLAG_OVERLAPPED);
            QCOMPARE(h == INVALID_HANDLE_VALUE, refused);
            if (refused)
                QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
            else
                CloseHandle(h);
        }
        // Even a refused device still answers attributes and preparsed data through a query
        // handle. openHandleCount falling back to 0 shows that nothing left the node open.
        HANDLE query = openNode(device, 0);
        QVERIFY(query != INVALID_HANDLE_VALUE);
        HIDD_ATTRIBUTES attributes{};
        QVERIFY(HidD_GetAttributes(query, &attributes));
        PHIDP_PREPARSED_DATA data = nullptr;
        QVERIFY(HidD_GetPreparsedData(query, &data));
        HidD_FreePreparsedData(data);
        CloseHandle(query);
        QTRY_COMPARE(device->openHandleCount(), 0);
    }

    // Covers a missing number, a path that leaves the node directory, a name with a suffix, an
    // ordinary existing file and an empty path.
    void openFailsForPathsOutsideTheDeviceNodes_data()
    {
        // "@" stands for the fixture's device-node directory.
        QTest::addColumn<QString>("path");
        QTest::newRow("missing node") << QStringLiteral("@/hidraw9");
        QTest::newRow("not a node name") << QStringLiteral("@/../sys/class/hidraw/hidraw0");
        QTest::newRow("node name with suffix") << QStringLiteral("@/hidraw0x");
        QTest::newRow("other file") << QStringLiteral("/etc/passwd");
        QTest::newRow("empty") << QString();
    }
    // Every row must fail with ERROR_FILE_NOT_FOUND, including /etc/passwd, which exists but is
    // not a device node.
    void openFailsForPathsOutsideTheDeviceNodes()
    {
        QFETCH(QString, path);
        path.replace(QLatin1Char('@'), m_sysfs->devRoot());
        HANDLE h = CreateFileA(path.toLocal8Bit().constData(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        QCOMPARE(h, INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    }

    // FILE_FLAG_OVERLAPPED decides, not the OVERLAPPED argument: a synchronous handle waits
    // for its transfer even when given one; an overlapped handle needs one for every transfer.
    void overlappedFlagDecidesWhetherATransferMayPend()
    {
        // The 50 ms latency means the synchronous read below really has to wait for its report.
        m_device->setLatency(50);
        HANDLE sync = openNode(m_device, GENERIC_READ);
        // Waits until the node is open before sending. A handle sees only the reports that arrive
        // while it is open, so an earlier report would be missed.
        QTRY_COMPARE(m_device->openHandleCount(), 1);
        m_device->sendInputReport(pattern(64, 's'));
        Overlapped o;
        QByteArray buffer(65, '\0');
        DWORD n = 0;
        // Given an OVERLAPPED, the synchronous handle still returns TRUE with all 65 bytes and
        // leaves the event signalled, as the next checks show.
        QVERIFY(ReadFile(sync, buffer.data(), 65, &n, &o.ov));
        QCOMPARE(n, DWORD(65));
        QCOMPARE(buffer.mid(1), pattern(64, 's'));
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 0), DWORD(WAIT_OBJECT_0));
        CloseHandle(sync);

        HANDLE overlapped = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        QVERIFY(!ReadFile(overlapped, buffer.data(), 65, &n, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        CloseHandle(overlapped);
    }

    void overlappedReadTimesOutAndCancelLeavesBufferAlone()
    {
        HANDLE h = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        Overlapped o;
        // Filled with 0xAA so that any write into this buffer after the cancel would show up in
        // the last compare.
        QByteArray buffer(65, char(0xAA));
        DWORD n = 0;
        QVERIFY(!ReadFile(h, buffer.data(), 65, &n, &o.ov));
        QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 30), DWORD(WAIT_TIMEOUT));
        // bWait FALSE on a read still in flight gives ERROR_IO_INCOMPLETE rather than blocking.
        QVERIFY(!GetOverlappedResult(h, &o.ov, &n, FALSE));
        QCOMPARE(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));

        // As on Windows, the cancelled request completes after CancelIo has returned, through
        // its event and GetOverlappedResult.
        QVERIFY(CancelIo(h));
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 5000), DWORD(WAIT_OBJECT_0));
        QVERIFY(!GetOverlappedResult(h, &o.ov, &n, TRUE));
        QCOMPARE(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));

        // A report arriving now goes to the next read, never into the cancelled buffer.
        m_device->sendInputReport(pattern(64, 'a'));
        QByteArray next(65, '\0');
        // The report is already queued, so the read may complete at once or pend briefly. Either
        // path must yield it.
        QVERIFY(ReadFile(h, next.data(), 65, &n, &o.ov) || GetOverlappedResult(h, &o.ov, &n, TRUE));
        QCOMPARE(next.mid(1), pattern(64, 'a'));
        QCOMPARE(buffer, QByteArray(65, char(0xAA)));
        CloseHandle(h);
    }

    void overlappedReadCompletesWhenReportArrives()
    {
        HANDLE h = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        Overlapped o;
        QByteArray buffer(65, '\0');
        DWORD n = 0;
        QVERIFY(!ReadFile(h, buffer.data(), 65, &n, &o.ov));
        QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
        // The report is sent from another thread while this one waits on the event, so the read
        // completes while it is pending rather than from the queue.
        std::thread sender([this] { m_device->sendInputReport(pattern(64, 'k')); });
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 5000), DWORD(WAIT_OBJECT_0));
        sender.join();
        QVERIFY(GetOverlappedResult(h, &o.ov, &n, FALSE));
        QCOMPARE(n, DWORD(65));
        QCOMPARE(buffer.mid(1), pattern(64, 'k'));
        CloseHandle(h);
    }

    void cancelIoCancelsOnlyTheCallingThreadsRequests()
    {
        HANDLE h = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        Overlapped o;
        QByteArray buffer(65, '\0');
        // The read is issued by this short-lived thread and is therefore not a request of the main
        // thread.
        std::thread issuer([&] {
            DWORD n = 0;
            ReadFile(h, buffer.data(), 65, &n, &o.ov);
        });
        issuer.join();
        QVERIFY(CancelIo(h)); // not this thread's request
        DWORD n = 0;
        QVERIFY(!GetOverlappedResult(h, &o.ov, &n, FALSE));
        QCOMPARE(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
        // CancelIoEx with the request's own OVERLAPPED cancels it from any thread. A second call
        // then finds nothing left to cancel and fails with ERROR_NOT_FOUND.
        QVERIFY(CancelIoEx(h, &o.ov));
        QVERIFY(!GetOverlappedResult(h, &o.ov, &n, TRUE));
        QCOMPARE(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
        QVERIFY(!CancelIoEx(h, &o.ov));
        QCOMPARE(GetLastError(), DWORD(ERROR_NOT_FOUND));
        CloseHandle(h);
    }

    void readFileExCompletesOnlyInAlertableWait()
    {
        HANDLE h = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        // Auto-reset, so each satisfied wait resets it, as the last check of the test shows.
        HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        OVERLAPPED ov{};
        QByteArray buffer(65, '\0');
        completions = 0;
        QVERIFY(ReadFileEx(h, buffer.data(), 65, &ov, countCompletion));
        m_device->sendInputReport(pattern(64, 'r'));
        DWORD n = 0;
        QTRY_VERIFY(GetOverlappedResult(h, &ov, &n, FALSE)); // done, routine not run yet
        // Neither a non-alertable wait nor SleepEx with bAlertable FALSE may run the routine, so
        // completions stays 0.
        QCOMPARE(WaitForSingleObject(stop, 20), DWORD(WAIT_TIMEOUT));
        QCOMPARE(SleepEx(0, FALSE), DWORD(0));
        QCOMPARE(completions.load(), 0);

        // The alertable wait runs the queued routine and returns WAIT_IO_COMPLETION rather than
        // waiting on stop. The routine reports status 0 and 65 bytes.
        QCOMPARE(WaitForSingleObjectEx(stop, INFINITE, TRUE), DWORD(WAIT_IO_COMPLETION));
        QCOMPARE(completions.load(), 1);
        QCOMPARE(lastCompletionError.load(), DWORD(0));
        QCOMPARE(lastCompletionBytes.load(), DWORD(65));
        QCOMPARE(buffer.mid(1), pattern(64, 'r'));

        SetEvent(stop);
        QCOMPARE(WaitForSingleObjectEx(stop, INFINITE, TRUE), DWORD(WAIT_OBJECT_0));
        QCOMPARE(WaitForSingleObjectEx(stop, 0, TRUE), DWORD(WAIT_TIMEOUT)); // auto-reset
        CloseHandle(stop);
        CloseHandle(h);
    }

    void readLoopDeliversEveryReportAndStops()
    {
        // The transport's read thread: one ReadFileEx pending, alertable waits on a stop event.
        HANDLE h = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        std::atomic<int> delivered{0};
        QByteArray received;
        // Each pass reissues the read into the same heap buffer and OVERLAPPED, then waits
        // alertably until either the completion routine has run or stop is set.
        std::thread loop([&] {
            auto* report = new QByteArray(65, '\0');
            OVERLAPPED ov{};
            for (;;) {
                ReadFileEx(h, report->data(), 65, &ov, ignoreCompletion);
                DWORD result;
                // Any other wait result, such as a failure, simply repeats the wait. Only a
                // completion or stop leaves this loop.
                while ((result = WaitForSingleObjectEx(stop, INFINITE, TRUE)) !=
                           WAIT_IO_COMPLETION &&
                       result != WAIT_OBJECT_0) {
                }
                if (result == WAIT_OBJECT_0) {
                    CancelIo(h);
                    delete report; // freed right after cancelling
                    return;
                }
                DWORD n = 0;
                // The completion has already run here, so bWait TRUE returns at once. Byte 1 is
                // the first data byte after the id.
                if (GetOverlappedResult(h, &ov, &n, TRUE) && n > 0) {
                    received.append(report->at(1));
                    ++delivered;
                }
            }
        });
        // Iterates the three characters of "abc". Each report is 64 copies of one letter, so the
        // loop records "abc" in order.
        for (char c : QByteArray("abc"))
            m_device->sendInputReport(QByteArray(64, c));
        QTRY_COMPARE(delivered.load(), 3);
        SetEvent(stop);
        loop.join();
        QCOMPARE(received, QByteArray("abc"));
        CloseHandle(stop);
        CloseHandle(h);
    }

    // Each handle queues the reports nobody reads yet, as many as HidD_SetNumInputBuffers
    // allows (32 until set), and drops the oldest when full.
    void inputQueueKeepsTheNewestReports_data()
    {
        // firstKept is sent minus the queue size, when positive. For example, 60 sent into 32
        // buffers keeps reports 28 to 59, and 10 into 2 keeps 8 and 9. With 200 buffers or exactly
        // 32 sent, nothing is dropped.
        QTest::addColumn<ULONG>("buffers"); // 0: left as opened
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("firstKept");
        QTest::newRow("default 32, 60 sent") << ULONG(0) << 60 << 28;
        QTest::newRow("default 32, 32 sent") << ULONG(0) << 32 << 0;
        QTest::newRow("2, 10 sent") << ULONG(2) << 10 << 8;
        QTest::newRow("200, 60 sent") << ULONG(200) << 60 << 0;
    }
    void inputQueueKeepsTheNewestReports()
    {
        QFETCH(ULONG, buffers);
        QFETCH(int, sent);
        QFETCH(int, firstKept);
        HANDLE h = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        ULONG count = 0;
        QVERIFY(HidD_GetNumInputBuffers(h, &count));
        // Every row first confirms the default of 32, before any change.
        QCOMPARE(count, ULONG(32));
        if (buffers != 0)
            QVERIFY(HidD_SetNumInputBuffers(h, buffers));
        for (int i = 0; i < sent; ++i)
            m_device->sendInputReport(QByteArray(64, char(i)));
        // Makes sure every report sent is queued before reading starts, so that dropping has
        // already happened.
        waitUntilReportsArrived(h);
        Overlapped o;
        QByteArray buffer(65, '\0');
        for (int i = firstKept; i < sent; ++i) {
            DWORD n = 0;
            if (!ReadFile(h, buffer.data(), 65, &n, &o.ov))
                QVERIFY(GetOverlappedResult(h, &o.ov, &n, TRUE));
            // Report i was filled with byte value i, so byte 1 names which report was read.
            QCOMPARE(int(buffer.at(1)), i);
        }
        DWORD n = 0;
        // With the queue empty, the read must pend, and its event stays unsignalled for the 30 ms
        // wait.
        QVERIFY(!ReadFile(h, buffer.data(), 65, &n, &o.ov)); // nothing more was kept
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 30), DWORD(WAIT_TIMEOUT));
        // The record must outlive the cancelled read, which completes after CancelIo returns.
        QVERIFY(CancelIo(h));
        QVERIFY(!GetOverlappedResult(h, &o.ov, &n, TRUE));
        QCOMPARE(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
        CloseHandle(h);
    }

    // The handles of a process share the device node; each still sees exactly the reports that
    // arrived while it was open, and each transfer's end reaches its own handle.
    void handlesOnOneNodeEachGetTheReportsSinceTheyOpened()
    {
        // The first handle opens before reports 0 to 2 are sent. The second opens only afterwards,
        // and both see report 3.
        HANDLE first = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        QVERIFY(first != INVALID_HANDLE_VALUE);
        for (char i = 0; i < 3; ++i)
            m_device->sendInputReport(QByteArray(64, i));
        HANDLE second = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        HANDLE writer = openNode(m_device, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
        QVERIFY(second != INVALID_HANDLE_VALUE && writer != INVALID_HANDLE_VALUE);
        // Waits until all three handles are open before report 3 is sent, so the second handle is
        // sure to receive it.
        QTRY_COMPARE(m_device->openHandleCount(), 3);
        m_device->sendInputReport(QByteArray(64, 3));
        const QByteArray report(65, '\x42');
        Overlapped w;
        DWORD n = 0;
        // The write may finish at once or pend. Either way it must report 65 bytes, and the device
        // must hold exactly this one report.
        QVERIFY(WriteFile(writer, report.constData(), 65, &n, &w.ov) ||
                GetOverlappedResult(writer, &w.ov, &n, TRUE));
        QCOMPARE(n, DWORD(65));
        QCOMPARE(m_device->outputReports(), QList<QByteArray>{report});

        // Reads until a read is not done within 50 ms. It then cancels that read and waits for its
        // cancelled completion before o goes out of scope. It returns the first data byte of each
        // report read.
        const auto readAll = [](HANDLE h) {
            QByteArray firstBytes;
            Overlapped o;
            QByteArray buffer(65, '\0');
            for (;;) {
                DWORD read = 0;
                if (!ReadFile(h, buffer.data(), 65, &read, &o.ov) &&
                    WaitForSingleObject(o.ov.hEvent, 50) != WAIT_OBJECT_0) {
                    CancelIo(h);
                    GetOverlappedResult(h, &o.ov, &read, TRUE);
                    return firstBytes;
                }
                firstBytes += buffer.at(1);
            }
        };
        // The first handle gets all four reports, 0 to 3. The second, opened later, gets only 3.
        QCOMPARE(readAll(first), QByteArray("\0\1\2\3", 4));
        QCOMPARE(readAll(second), QByteArray("\3", 1));
        // Each handle counts separately: closing the writer lowers the count from 3 to 2, not to
        // 0.
        CloseHandle(writer);
        QTRY_COMPARE(m_device->openHandleCount(), 2);
        CloseHandle(first);
        CloseHandle(second);
        QTRY_COMPARE(m_device->openHandleCount(), 0);
    }

    void unplugDuringPendingReadAfterQueuedReports()
    {
        HANDLE h = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        // Both reports are queued before the unplug. They must still be read in order afterwards,
        // before any error shows.
        m_device->sendInputReport(QByteArray(64, '1'));
        m_device->sendInputReport(QByteArray(64, '2'));
        m_device->unplug();
        QVERIFY(!m_device->isPlugged());
        Overlapped o;
        QByteArray buffer(65, '\0');
        for (char expected : QByteArray("12")) {
            DWORD n = 0;
            if (!ReadFile(h, buffer.data(), 65, &n, &o.ov))
                QVERIFY(GetOverlappedResult(h, &o.ov, &n, TRUE));
            QCOMPARE(buffer.at(1), expected);
        }
        DWORD n = 0;
        // Retried until the layer has seen the unplug. After that, each read fails with
        // ERROR_DEVICE_NOT_CONNECTED.
        QTRY_VERIFY(!ReadFile(h, buffer.data(), 65, &n, &o.ov) &&
                    GetLastError() == ERROR_DEVICE_NOT_CONNECTED);
        OVERLAPPED ex{};
        QVERIFY(!ReadFileEx(h, buffer.data(), 65, &ex, ignoreCompletion)); // fails at once
        QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
        CloseHandle(h);
    }

    void unplugEndsPendingRead()
    {
        // The read is started while the device is still plugged in, so the unplug must end a read
        // that is already pending.
        HANDLE h = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        Overlapped o;
        QByteArray buffer(65, '\0');
        DWORD n = 0;
        QVERIFY(!ReadFile(h, buffer.data(), 65, &n, &o.ov));
        m_device->unplug();
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 5000), DWORD(WAIT_OBJECT_0));
        QVERIFY(!GetOverlappedResult(h, &o.ov, &n, FALSE));
        QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
        CloseHandle(h);
    }

    void writeNobodyTakesStaysPendingUntilUnplug()
    {
        // The device stops taking output reports, so the write has nothing to complete it and
        // pends with no timeout of its own.
        m_device->setAcceptingOutput(false);
        HANDLE h = openNode(m_device, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
        Overlapped o;
        const QByteArray report(65, '\0');
        DWORD n = 0;
        QVERIFY(!WriteFile(h, report.constData(), 65, &n, &o.ov));
        QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 50), DWORD(WAIT_TIMEOUT));
        m_device->unplug();
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 5000), DWORD(WAIT_OBJECT_0));
        QVERIFY(!GetOverlappedResult(h, &o.ov, &n, FALSE));
        QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
        // Once the device is gone, a new write fails at once instead of pending.
        QVERIFY(!WriteFile(h, report.constData(), 65, &n, &o.ov));
        QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
        CloseHandle(h);
    }

    void stalledWriteCompletesOnceTheDeviceTakesIt()
    {
        // The write is held back until the device takes it again. outputReportCount staying 0
        // shows that nothing reached the device meanwhile.
        m_device->setAcceptingOutput(false);
        HANDLE h = openNode(m_device, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
        Overlapped o;
        const QByteArray report = QByteArray(1, '\0') + pattern(64, 'w');
        DWORD n = 0;
        QVERIFY(!WriteFile(h, report.constData(), 65, &n, &o.ov));
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 30), DWORD(WAIT_TIMEOUT));
        QCOMPARE(m_device->outputReportCount(), 0);
        m_device->setAcceptingOutput(true);
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 5000), DWORD(WAIT_OBJECT_0));
        QVERIFY(GetOverlappedResult(h, &o.ov, &n, FALSE));
        QCOMPARE(n, DWORD(65));
        QTRY_COMPARE(m_device->outputReports(), QList<QByteArray>{report});
        CloseHandle(h);
    }

    void unplugFromInsideTheOutputHook()
    {
        // The hook unplugs only after recording the report, so the synchronous write still
        // succeeds.
        m_device->unplugOnOutput = true;
        HANDLE h = openNode(m_device, GENERIC_READ | GENERIC_WRITE);
        const QByteArray report(65, '\0');
        DWORD n = 0;
        QVERIFY(WriteFile(h, report.constData(), 65, &n, nullptr)); // taken, then gone
        QTRY_VERIFY(!m_device->isPlugged());
        char buffer[65];
        // The handle stays open, but reads on it now fail until it is closed, and closing it still
        // drops the open count to 0.
        QVERIFY(!ReadFile(h, buffer, sizeof buffer, &n, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
        CloseHandle(h);
        QTRY_COMPARE(m_device->openHandleCount(), 0);
    }

    // An unplug leaves the gone node's listening socket for the device thread to close; a
    // replug that comes before the thread has done so must not leave that socket open. From the
    // output hook the replug always comes first: the thread is busy in the hook.
    void fastReplugsLeaveNoDescriptorOpen()
    {
        // Every write below makes the hook unplug and then replug the device while the device
        // thread is inside the hook.
        m_device->replugOnOutput = true;
        // What the layer keeps open once it has opened a handle is there before counting.
        CloseHandle(openNode(m_device, GENERIC_WRITE));
        QTRY_COMPARE(m_device->openHandleCount(), 0);
        // Baseline count taken after the layer's first handle, so that descriptors it keeps for
        // good are already counted.
        const int descriptors = openDescriptorCount();

        for (int cycle = 0; cycle < 20; ++cycle) {
            // The open handle keeps the old node's number taken: the new node has another.
            const QString path = m_device->nodePath();
            HANDLE h = openNode(m_device, GENERIC_WRITE);
            const QByteArray report(65, '\0');
            DWORD n = 0;
            QVERIFY(WriteFile(h, report.constData(), 65, &n, nullptr));
            // Waits until the replug has produced a node with a different, non-empty path before
            // closing the handle for the next cycle.
            QTRY_VERIFY(!m_device->nodePath().isEmpty() && m_device->nodePath() != path);
            CloseHandle(h);
        }
        QTRY_COMPARE(m_device->openHandleCount(), 0);
        // After 20 unplug and replug cycles, the number of open descriptors must return to the
        // baseline.
        QTRY_COMPARE(openDescriptorCount(), descriptors);
    }

    void latencyDelaysReportsBothWays()
    {
        // 80 ms latency each way. The timing checks accept 75 ms or more, 5 ms below the latency
        // set.
        m_device->setLatency(80);
        HANDLE h = openNode(m_device, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
        Overlapped o;
        QElapsedTimer timer;
        timer.start();
        const QByteArray report(65, '\0');
        DWORD n = 0;
        if (!WriteFile(h, report.constData(), 65, &n, &o.ov))
            QVERIFY(GetOverlappedResult(h, &o.ov, &n, TRUE));
        QVERIFY(timer.elapsed() >= 75);
        timer.restart();
        m_device->sendInputReport(QByteArray(64, 'l'));
        QByteArray buffer(65, '\0');
        if (!ReadFile(h, buffer.data(), 65, &n, &o.ov))
            QVERIFY(GetOverlappedResult(h, &o.ov, &n, TRUE));
        QVERIFY(timer.elapsed() >= 75);
        QCOMPARE(buffer.at(1), 'l');
        CloseHandle(h);
    }

    void closeHandleCancelsPendingRead()
    {
        HANDLE h = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        QTRY_COMPARE(m_device->openHandleCount(), 1);
        Overlapped o;
        QByteArray buffer(65, '\0');
        DWORD n = 0;
        QVERIFY(!ReadFile(h, buffer.data(), 65, &n, &o.ov));
        // Closes the handle with the read still pending. Only the OVERLAPPED itself can then show
        // the outcome.
        QVERIFY(CloseHandle(h));
        // The cancelled read completes shortly after, as on Windows.
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 5000), DWORD(WAIT_OBJECT_0));
        // Internal holds the completion status. GetOverlappedResult cannot be used because the
        // handle is already closed.
        QCOMPARE(o.ov.Internal, ULONG_PTR(ERROR_OPERATION_ABORTED));
        QVERIFY(!CloseHandle(h));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        QTRY_COMPARE(m_device->openHandleCount(), 0);
    }

    void featureReportsReachTheDevice()
    {
        // The feature transfers here are 5 bytes: id 0 and four data bytes. SetFeature hands the
        // device the whole buffer, id included.
        RecordingDevice* device = addDevice(FakeSysfs::vendorDescriptor(8, 8, 4));
        HANDLE h = openNode(device, GENERIC_READ | GENERIC_WRITE);
        QByteArray feature("\x00wxyz", 5);
        QVERIFY(HidD_SetFeature(h, feature.data(), ULONG(feature.size())));
        QCOMPARE(device->featureReports(), QList<QByteArray>{feature});

        QByteArray answer(5, '\x7F');
        answer[0] = 0;
        // The first request is refused because no answer is set yet. Once "abcd" is set, the same
        // buffer comes back as 00 'a' 'b' 'c' 'd'.
        QVERIFY(!HidD_GetFeature(h, answer.data(), 5)); // the device refuses until it knows
        device->setFeatureAnswer("abcd");
        QVERIFY(HidD_GetFeature(h, answer.data(), 5));
        QCOMPARE(answer, QByteArray("\x00"
                                    "abcd",
                                    5));
        CloseHandle(h);
    }

    // The rows place the accepted range at 2 to 512: 1 and 513 are refused, and 2, 200 and 512 are
    // taken.
    void numberOfInputBuffers_data()
    {
        QTest::addColumn<ULONG>("count");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("1") << ULONG(1) << false;
        QTest::newRow("2") << ULONG(2) << true;
        QTest::newRow("200") << ULONG(200) << true;
        QTest::newRow("512") << ULONG(512) << true;
        QTest::newRow("513") << ULONG(513) << false;
    }
    void numberOfInputBuffers()
    {
        QFETCH(ULONG, count);
        QFETCH(bool, accepted);
        HANDLE h = openNode(m_device, GENERIC_READ);
        ULONG before = 0;
        QVERIFY(HidD_GetNumInputBuffers(h, &before));
        QCOMPARE(bool(HidD_SetNumInputBuffers(h, count)), accepted);
        ULONG after = 0;
        QVERIFY(HidD_GetNumInputBuffers(h, &after));
        // A refused count leaves the previous value unchanged.
        QCOMPARE(after, accepted ? count : before);
        CloseHandle(h);
    }

    // The read path of a real character device: one report per read(), EAGAIN while none is
    // waiting, and the hang-up of an unplug.
    void characterDeviceNodeIsReadOneReportPerRead()
    {
        PseudoTerminal node;
        if (!node.isValid())
            QSKIP("no pseudo-terminal to stand in for a hidraw node");
        // Replaces the fixture's node with a symlink to the pseudo-terminal slave, so that opening
        // the node path reaches the pseudo-terminal.
        QVERIFY(QFile::remove(m_device->nodePath()));
        QVERIFY(QFile::link(node.slavePath(), m_device->nodePath()));
        HANDLE h = openNode(m_device, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        // The simulated device does not see this open: the handle reads the pseudo-terminal, not
        // the simulated device.
        QCOMPARE(m_device->openHandleCount(), 0);

        Overlapped o;
        QByteArray buffer(65, '\0');
        DWORD n = 0;
        QVERIFY(!ReadFile(h, buffer.data(), 65, &n, &o.ov)); // read() finds nothing yet
        QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
        QVERIFY(node.sendReport(pattern(64, 'a')));
        QVERIFY(GetOverlappedResult(h, &o.ov, &n, TRUE));
        QCOMPARE(buffer, QByteArray(1, '\0') + pattern(64, 'a'));

        // Reports b, c and d are sent one at a time, waiting until each is consumed, so each one
        // is its own read(). c has only 3 bytes and must come back padded with zeros.
        for (char first : QByteArray("bcd")) {
            QVERIFY(node.sendReport(pattern(first == 'c' ? 3 : 64, first)));
            QTRY_VERIFY(!node.hasUnread());
        }
        const QByteArray report(65, '\x11');
        QVERIFY(WriteFile(h, report.constData(), 65, &n, &o.ov) ||
                GetOverlappedResult(h, &o.ov, &n, TRUE));
        QByteArray written;
        // The layer writes all 65 bytes, the first byte included. written() is added up over
        // retries until it matches.
        QTRY_COMPARE(written += node.written(), report);

        node.hangUp(); // the reports read before it stay queued
        DWORD error = 0;
        QVERIFY(readReport(h, buffer, error));
        QCOMPARE(buffer, QByteArray(1, '\0') + pattern(64, 'b'));
        QVERIFY(readReport(h, buffer, error));
        QCOMPARE(buffer, QByteArray(1, '\0') + pattern(3, 'c') + QByteArray(61, '\0'));
        QVERIFY(readReport(h, buffer, error));
        QCOMPARE(buffer, QByteArray(1, '\0') + pattern(64, 'd'));
        QVERIFY(!readReport(h, buffer, error));
        QCOMPARE(error, DWORD(ERROR_DEVICE_NOT_CONNECTED));
        // The write may fail at once or pend and then fail. Either way the error must be
        // ERROR_DEVICE_NOT_CONNECTED.
        if (!WriteFile(h, report.constData(), 65, &n, &o.ov) && GetLastError() == ERROR_IO_PENDING)
            QVERIFY(!GetOverlappedResult(h, &o.ov, &n, TRUE)); // write() meets the hang-up
        QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
        // After the hang-up, the node path no longer leads to a device, so a new open fails as a
        // missing file.
        QCOMPARE(openNode(m_device, GENERIC_READ), INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
        QVERIFY(CloseHandle(h));
    }

    void characterDeviceHangUpEndsPendingRead()
    {
        PseudoTerminal node;
        if (!node.isValid())
            QSKIP("no pseudo-terminal to stand in for a hidraw node");
        QVERIFY(QFile::remove(m_device->nodePath()));
        QVERIFY(QFile::link(node.slavePath(), m_device->nodePath()));
        HANDLE h = openNode(m_device, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        Overlapped o;
        QByteArray buffer(65, '\0');
        DWORD n = 0;
        // The read must pend before the hang-up, so the hang-up ends a read that is already
        // waiting.
        QVERIFY(!ReadFile(h, buffer.data(), 65, &n, &o.ov));
        QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
        node.hangUp();
        QCOMPARE(WaitForSingleObject(o.ov.hEvent, 5000), DWORD(WAIT_OBJECT_0));
        QVERIFY(!GetOverlappedResult(h, &o.ov, &n, FALSE));
        QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
        // After the hang-up, a new read fails at once.
        QVERIFY(!ReadFile(h, buffer.data(), 65, &n, &o.ov));
        QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
        CloseHandle(h);
    }

    void characterDeviceNodeIsWrittenOnAThreadOfItsOwn()
    {
        // Stands in for a real hidraw node: a character device that takes every write.
        const QString node = m_device->nodePath();
        QVERIFY(QFile::remove(node));
        // Links the node to /dev/null, which accepts every write, so the write path of a character
        // device is exercised without any reader.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), node));
        HANDLE h = openNode(m_device, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        QCOMPARE(m_device->openHandleCount(), 0);
        Overlapped o;
        const QByteArray report(65, '\0');
        DWORD n = 0;
        // The overlapped write may finish at once or pend. Either way it must end with all 65
        // bytes written.
        if (!WriteFile(h, report.constData(), 65, &n, &o.ov)) {
            QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
            QVERIFY(GetOverlappedResult(h, &o.ov, &n, TRUE));
        }
        QCOMPARE(n, DWORD(65));
        // A synchronous handle writes to the end before WriteFile returns.
        HANDLE sync = openNode(m_device, GENERIC_WRITE);
        QVERIFY(WriteFile(sync, report.constData(), 65, &n, nullptr));
        QCOMPARE(n, DWORD(65));
        // Even on a character device, a 64-byte write is refused, because the length check applies
        // before anything is written.
        QVERIFY(!WriteFile(sync, report.constData(), 64, &n, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        CloseHandle(sync);
        CloseHandle(h);
    }

    void eventsAndWaits()
    {
        // Manual-reset and created signalled, so successful waits leave it signalled until
        // ResetEvent.
        HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        QCOMPARE(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
        QCOMPARE(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0)); // stays signalled
        QVERIFY(ResetEvent(manual));
        QCOMPARE(WaitForSingleObject(manual, 10), DWORD(WAIT_TIMEOUT));
        // Sets the event from another thread while this one waits with no timeout.
        std::thread setter([manual] { SetEvent(manual); });
        QCOMPARE(WaitForSingleObject(manual, INFINITE), DWORD(WAIT_OBJECT_0));
        setter.join();
        CloseHandle(manual);
        // After CloseHandle, waiting on the closed handle fails with ERROR_INVALID_HANDLE.
        QCOMPARE(WaitForSingleObject(manual, 0), DWORD(WAIT_FAILED));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
};

QTEST_GUILESS_MAIN(tst_HidFile)
#include "tst_hidfile.moc"
