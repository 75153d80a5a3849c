// The simulated keyboard seen from the host side, through the platform layer's file
// functions only: raw 65-byte reports (report id 0, then the 64 data bytes).
#include "FakeSysfs.h"
#include "KeyboardReport.h"
#include "KtfImageBuilder.h"
#include "SimulatedKeyboard.h"

#include <hidsdi.h>
#include <windows.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QtTest>

#include <cstring>

namespace {

// One report id byte followed by 64 data bytes. RawHidHandle takes a different size when a test
// sets up smaller reports.
constexpr int ReportSize = 65;

// Builds a two-byte file address, type then index, sent as the payload of the file commands 0x21
// to 0x25. For example, type 5 and index 1 give bytes 05 01.
QByteArray fileAddress(quint8 type, quint8 index)
{
    return QByteArray(1, static_cast<char>(type)) + static_cast<char>(index);
}

// One overlapped read-write handle on a device node, with time-outs on every transfer.
class RawHidHandle
{
public:
    // Opens the node for overlapped I/O so start and finish can bound every transfer with a wait.
    // On failure the handle stays INVALID_HANDLE_VALUE and m_error keeps the code for the test
    // message. The event is manual-reset, starts unsignalled and is shared by every transfer.
    explicit RawHidHandle(const QString& path, int reportSize = ReportSize)
        : m_reportSize(reportSize)
    {
        m_handle = CreateFileA(path.toLocal8Bit().constData(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        m_error = m_handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~RawHidHandle()
    {
        if (isOpen())
            CloseHandle(m_handle);
        if (m_event)
            CloseHandle(m_event);
    }
    // Copying is disabled because both copies would close the same handle and event.
    RawHidHandle(const RawHidHandle&) = delete;
    RawHidHandle& operator=(const RawHidHandle&) = delete;

    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return m_handle; }
    DWORD lastError() const { return m_error; }

    // Writes the data bytes behind report id 0.
    bool write(const QByteArray& data)
    {
        // Prepends report id 0 and makes the report exactly m_reportSize bytes, cutting longer
        // data. This matters because the write only counts as done when a full report length was
        // transferred.
        QByteArray report = QByteArray(1, '\0') + data;
        report.resize(m_reportSize);
        OVERLAPPED overlapped = start();
        DWORD written = 0;
        const BOOL done =
            WriteFile(m_handle, report.constData(), DWORD(report.size()), &written, &overlapped);
        // Waits at most one second for the write, and a short write counts as failure.
        return finish(done, overlapped, 1000, &written) && written == DWORD(m_reportSize);
    }

    // The next input report (65 bytes, report id first), or an empty array on time-out
    // or error.
    QByteArray read(int timeoutMs = 2000)
    {
        // Starts with a buffer for a full report; left(received) later trims it to what actually
        // arrived.
        QByteArray report(m_reportSize, '\0');
        OVERLAPPED overlapped = start();
        DWORD received = 0;
        const BOOL done =
            ReadFile(m_handle, report.data(), DWORD(report.size()), &received, &overlapped);
        if (!finish(done, overlapped, timeoutMs, &received))
            return QByteArray();
        return report.left(int(received));
    }

    // Reads until a report with the given code arrives, skipping others.
    KeyboardReport readReply(quint8 code, int timeoutMs = 2000)
    {
        QElapsedTimer timer;
        timer.start();
        // Each read gets only the time still left, so the whole search stays within timeoutMs.
        // Reports with another code, such as heartbeat events, are dropped. Byte 1 is the code
        // right after the report id, and mid(1) strips that id before parsing. An empty read means
        // a time-out or error, which ends the search with a default KeyboardReport.
        while (timer.elapsed() < timeoutMs) {
            const QByteArray report = read(timeoutMs - int(timer.elapsed()));
            if (report.isEmpty())
                break;
            if (quint8(report.at(1)) == code)
                return KeyboardReport(report.mid(1));
        }
        return KeyboardReport();
    }

    KeyboardReport transact(const QByteArray& data)
    {
        // A failed write returns a default report without reading. Otherwise the reply is matched
        // on the request's first data byte, its command code.
        if (!write(data))
            return KeyboardReport();
        return readReply(quint8(data.at(0)));
    }

private:
    // Resetting the shared event before each transfer stops a signal left from an earlier transfer
    // from looking like this one's completion.
    OVERLAPPED start()
    {
        OVERLAPPED overlapped;
        memset(&overlapped, 0, sizeof overlapped);
        ResetEvent(m_event);
        overlapped.hEvent = m_event;
        return overlapped;
    }

    // A call that completed at once (done true) skips the wait. ERROR_IO_PENDING waits up to
    // timeoutMs on the event, and any other error fails at once. The non-waiting
    // GetOverlappedResult then yields the byte count or the device's error, such as
    // ERROR_DEVICE_NOT_CONNECTED after an unplug, which lastError then reports.
    bool finish(BOOL done, OVERLAPPED& overlapped, int timeoutMs, DWORD* transferred)
    {
        if (!done) {
            m_error = GetLastError();
            if (m_error != ERROR_IO_PENDING)
                return false;
            if (WaitForSingleObject(m_event, DWORD(timeoutMs)) != WAIT_OBJECT_0) {
                // The cancelled request completes a moment later and still owns the
                // OVERLAPPED and the buffer until it has been collected.
                CancelIo(m_handle);
                GetOverlappedResult(m_handle, &overlapped, transferred, TRUE);
                // A time-out is recorded as ERROR_TIMEOUT rather than as whatever the cancelled
                // request completed with.
                m_error = ERROR_TIMEOUT;
                return false;
            }
        }
        if (!GetOverlappedResult(m_handle, &overlapped, transferred, FALSE)) {
            m_error = GetLastError();
            return false;
        }
        m_error = 0;
        return true;
    }

    int m_reportSize;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    HANDLE m_event = nullptr;
    DWORD m_error = 0;
};

QByteArray readWholeFile(RawHidHandle& hid, quint8 type, quint8 index, int* chunks)
{
    // 0x21 returns the first chunk of the file and 0x22 each further chunk. The length field read
    // from the first chunk gives the total size. The loop stops once that many bytes are in, or on
    // a reply with a status other than 1 or with an empty payload. Example: a 150-byte file
    // arrives as 61 + 61 + 28 bytes, which is 3 chunks.
    KeyboardReport reply =
        hid.transact(KeyboardReport::request(0x21, 0, fileAddress(type, index), 0));
    QByteArray content;
    *chunks = 0;
    const quint32 length = KtfImageBuilder::lengthField(reply.payload());
    while (reply.status() == 1 && reply.payloadLength() > 0) {
        content += reply.payload();
        ++*chunks;
        if (quint32(content.size()) >= length)
            break;
        reply = hid.transact(KeyboardReport::request(0x22, 0, fileAddress(type, index), 0));
    }
    return content;
}

bool uploadFile(RawHidHandle& hid, quint8 type, quint8 index, const QByteArray& bytes)
{
    // Uploads a file in four steps. 0x23 opens the upload, 0x24 is polled until it answers with
    // status 1, the data goes out in 61-byte pieces with 0x25, and an empty 0x25 ends it. Polling
    // gives up after 22 failed answers, with poll running from 0 to 21. A 150-byte file is sent as
    // 61, 61 and 28 bytes, then the empty piece.
    if (hid.transact(KeyboardReport::request(0x23, 0, fileAddress(type, index), 0)).status() != 1)
        return false;
    for (int poll = 0;
         hid.transact(KeyboardReport::request(0x24, 0, fileAddress(type, index), 0)).status() != 1;
         ++poll) {
        if (poll > 20)
            return false;
    }
    for (int offset = 0; offset < bytes.size(); offset += 61) {
        if (hid.transact(KeyboardReport::request(0x25, 0, bytes.mid(offset, 61))).status() != 1)
            return false;
    }
    return hid.transact(KeyboardReport::request(0x25, 0, QByteArray(), 0)).status() == 1;
}

QString productString(HANDLE handle)
{
    // HidD_GetProductString takes the buffer size in bytes, here 256. The zeroed buffer keeps a
    // shorter string terminated, which matters because fromUtf16 without a size reads up to the
    // first zero.
    WCHAR buffer[128] = {};
    if (!HidD_GetProductString(handle, buffer, sizeof buffer))
        return QString();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer));
}

} // namespace

class tst_SimulatedKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void presentsTheKordalisInterface_data();
    void presentsTheKordalisInterface();
    void answersSystemInformation_data();
    void answersSystemInformation();
    void deliversLanguageFilesBySlotInChunks();
    void refusesAWrongGuardValue();
    void sendsALateReplyAfterItsDelay();
    void dropsDelayedRepliesOnReplug();
    void sendsHeartbeats();
    void injectedUnplugMakesTheNodeVanish();
    void replugKeepsTheFlash();
};

void tst_SimulatedKeyboard::presentsTheKordalisInterface_data()
{
    QTest::addColumn<int>("dataSize");
    QTest::newRow("64 data bytes") << 64;
    QTest::newRow("32 data bytes") << 32;
}

void tst_SimulatedKeyboard::presentsTheKordalisInterface()
{
    QFETCH(int, dataSize);
    FakeSysfs sysfs;
    QVERIFY(sysfs.isValid());
    SimulatedKeyboardOptions options;
    options.reportDataSize = dataSize;
    SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs, options);
    // The handle's report size must equal the device's, data bytes plus one id byte, because
    // write() only succeeds when exactly that many bytes were transferred.
    RawHidHandle hid(keyboard->nodePath(), dataSize + 1);
    QVERIFY2(hid.isOpen(), qPrintable(QString::number(hid.lastError())));

    HIDD_ATTRIBUTES attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.Size = sizeof attributes;
    QVERIFY(HidD_GetAttributes(hid.handle(), &attributes));
    QCOMPARE(attributes.VendorID, USHORT(0x1209));
    QCOMPARE(productString(hid.handle()), QStringLiteral("Kordalis IO"));

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    QVERIFY(HidD_GetPreparsedData(hid.handle(), &preparsed));
    HIDP_CAPS caps;
    memset(&caps, 0, sizeof caps);
    QCOMPARE(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    HidD_FreePreparsedData(preparsed);
    // The capability lengths include the report id byte, hence dataSize + 1.
    QCOMPARE(int(caps.InputReportByteLength), dataSize + 1);
    QCOMPARE(int(caps.OutputReportByteLength), dataSize + 1);

    // Replies fill the smaller reports' payload capacity.
    QVERIFY(hid.write(KeyboardReport::request(0x21, 0, fileAddress(5, 0), 0).left(dataSize)));
    const QByteArray report = hid.read();
    QCOMPARE(report.size(), dataSize + 1);
    QCOMPARE(int(quint8(report.at(3))), dataSize - 3);
}

void tst_SimulatedKeyboard::answersSystemInformation_data()
{
    QTest::addColumn<bool>("oldSoftware");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<int>("payloadLength");
    // Old software answers with a 16-byte record instead of 15. A latency of 1 ms leaves the reply
    // unchanged.
    QTest::newRow("current software") << false << 0 << 15;
    QTest::newRow("old software") << true << 0 << 16;
    QTest::newRow("full-speed latency") << false << 1 << 15;
}

void tst_SimulatedKeyboard::answersSystemInformation()
{
    QFETCH(bool, oldSoftware);
    QFETCH(int, latencyMs);
    QFETCH(int, payloadLength);
    FakeSysfs sysfs;
    SimulatedKeyboardOptions options;
    options.oldSoftware = oldSoftware;
    options.latencyMs = latencyMs;
    SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs, options);
    RawHidHandle hid(keyboard->nodePath());
    QVERIFY(hid.isOpen());

    QVERIFY(hid.write(KeyboardReport::request(0x00)));
    const QByteArray report = hid.read();
    QCOMPARE(report.size(), ReportSize);
    QCOMPARE(quint8(report.at(0)), quint8(0)); // report id
    const KeyboardReport reply(report.mid(1));
    QCOMPARE(reply.command(), quint8(0x00));
    QCOMPARE(reply.status(), quint8(1));
    QCOMPARE(int(reply.payloadLength()), payloadLength);
    // Only the first 8 payload bytes are compared with the record the options describe.
    QCOMPARE(reply.payload().left(8), options.systemInfoRecord().left(8));

    QCOMPARE(keyboard->requestCount(), 1);
    // The keyboard logs each request as the full report written, id byte included, so the one
    // request measures 65 bytes.
    QCOMPARE(keyboard->requests().first().written().size(), ReportSize);
}

void tst_SimulatedKeyboard::deliversLanguageFilesBySlotInChunks()
{
    FakeSysfs sysfs;
    SimulatedKeyboardOptions options;
    // With languages {180, 200}, slot 1 holds the second one, 200, and slot 2 stays empty.
    options.installedLanguages = {180, 200};
    SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs, options);
    RawHidHandle hid(keyboard->nodePath());
    QVERIFY(hid.isOpen());

    int chunks = 0;
    const QByteArray slot1 = readWholeFile(hid, 5, 1, &chunks);
    QCOMPARE(slot1, keyboard->languageFile(200));
    QCOMPARE(KtfImageBuilder::languageIdField(slot1), quint16(200));
    // One chunk carries at most 61 bytes, so the chunk count is the size rounded up, (size + 60) /
    // 61. The first chunk answers 0x21, which leaves chunks - 1 requests with 0x22.
    QCOMPARE(chunks, (slot1.size() + 60) / 61);
    QVERIFY(chunks > 1);
    QCOMPARE(keyboard->requestsWithCommand(0x22).size(), chunks - 1);

    QCOMPARE(hid.transact(KeyboardReport::request(0x21, 0, fileAddress(5, 2), 0)).status(),
             KeyboardFirmware::StatusRefused);
}

void tst_SimulatedKeyboard::refusesAWrongGuardValue()
{
    FakeSysfs sysfs;
    SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs);
    RawHidHandle hid(keyboard->nodePath());
    QVERIFY(hid.isOpen());

    // 0x1E succeeds only with the guard bytes from defaultGuard1E, and other bytes are refused.
    QCOMPARE(
        hid.transact(KeyboardReport::request(0x1E, 0, QByteArray::fromHex("01020304"))).status(),
        KeyboardFirmware::StatusRefused);
    QCOMPARE(
        hid.transact(KeyboardReport::request(0x1E, 0, SimulatedKeyboardOptions::defaultGuard1E()))
            .status(),
        KeyboardFirmware::StatusOk);
    QCOMPARE(hid.transact(KeyboardReport::request(0xB1, 0, QByteArray::fromHex("000001"))).status(),
             KeyboardFirmware::StatusRefused);
}

void tst_SimulatedKeyboard::sendsALateReplyAfterItsDelay()
{
    FakeSysfs sysfs;
    SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs);
    // Holds the next 0x1F reply, which echoes its payload, for 300 ms, and does so only once.
    keyboard->addFault(KeyboardFault::lateReply(300).onCommand(0x1F).times(1));
    RawHidHandle hid(keyboard->nodePath());
    QVERIFY(hid.isOpen());

    QVERIFY(hid.write(KeyboardReport::request(0x1F, 0, "late")));
    // Getting nothing within 100 ms shows the reply is held back; readReply then waits for it.
    QVERIFY(hid.read(100).isEmpty());
    const KeyboardReport reply = hid.readReply(0x1F);
    QCOMPARE(reply.payload(), QByteArray("late"));
    // The delay is measured with the keyboard's own timestamps of request and reply, not with the
    // host's wait.
    const qint64 delay = keyboard->sentReports().last().atMs() - keyboard->requests().last().atMs();
    QVERIFY2(delay >= 300, qPrintable(QString::number(delay)));
    // The next one is on time again.
    QCOMPARE(hid.transact(KeyboardReport::request(0x1F, 0, "now")).payload(), QByteArray("now"));
}

void tst_SimulatedKeyboard::dropsDelayedRepliesOnReplug()
{
    FakeSysfs sysfs;
    SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs);
    keyboard->addFault(KeyboardFault::lateReply(200).onCommand(0x1F).times(1));
    {
        RawHidHandle hid(keyboard->nodePath());
        QVERIFY(hid.isOpen());
        QVERIFY(hid.write(KeyboardReport::request(0x1F, 0, "stale")));
        // Waits until the keyboard has logged the request, so the 200 ms reply is still pending
        // when the keyboard goes away.
        QTRY_COMPARE(keyboard->requestCount(), 1);
    }
    // The first handle was closed at the end of the block above, before the unplug.
    keyboard->unplug();
    keyboard->replug();
    RawHidHandle hid(keyboard->nodePath());
    QVERIFY(hid.isOpen());
    // Waits past the stale reply's time; the fresh echo must be the first report.
    QVERIFY(hid.read(400).isEmpty());
    QCOMPARE(hid.transact(KeyboardReport::request(0x1F, 0, "fresh")).payload(),
             QByteArray("fresh"));
    // Exactly one sent report is logged after the replug, and that is the fresh echo.
    QCOMPARE(keyboard->sentReports().size(), 1);
}

void tst_SimulatedKeyboard::sendsHeartbeats()
{
    FakeSysfs sysfs;
    SimulatedKeyboardOptions options;
    options.heartbeatIntervalMs = 10;
    SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs, options);
    RawHidHandle hid(keyboard->nodePath());
    QVERIFY(hid.isOpen());

    QList<int> ledBits;
    for (int i = 0; i < 3; ++i) {
        // Heartbeats arrive as event reports with three payload bytes, type first. Bit 0 of the
        // second byte must alternate from one heartbeat to the next.
        const KeyboardReport event = hid.readReply(SimulatedKeyboard::EventReportCode);
        QCOMPARE(event.payloadLength(), quint8(3));
        QCOMPARE(event.payloadByte(0), SimulatedKeyboard::HeartbeatEventType);
        ledBits.append(event.payloadByte(1) & 1);
    }
    QVERIFY(ledBits.at(0) != ledBits.at(1));
    QVERIFY(ledBits.at(1) != ledBits.at(2));
    keyboard->setHeartbeatInterval(0);
}

void tst_SimulatedKeyboard::injectedUnplugMakesTheNodeVanish()
{
    FakeSysfs sysfs;
    SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs);
    const QString node = keyboard->nodePath();
    const QString hidDevice = sysfs.hidDevicePath(keyboard);
    QVERIFY(QFileInfo::exists(node));
    QVERIFY(QFileInfo::exists(hidDevice));
    RawHidHandle hid(node);
    QVERIFY(hid.isOpen());
    QCOMPARE(hid.transact(KeyboardReport::request(0x00)).status(), quint8(1));

    // The unplug fault fires on the next request the keyboard counts, which is the write just
    // below.
    keyboard->addFault(KeyboardFault::unplug().atRequest(keyboard->requestCount() + 1));
    hid.write(KeyboardReport::request(0x00));
    // After polling for the unplug, both the node and the HID device entry must be gone from the
    // fake file system.
    QTRY_VERIFY(!keyboard->isPlugged());
    QVERIFY(!QFileInfo::exists(node));
    QVERIFY(!QFileInfo::exists(hidDevice));
    // The still-open handle then fails: the read ends empty with ERROR_DEVICE_NOT_CONNECTED, and a
    // new write fails too.
    QVERIFY(hid.read(1000).isEmpty());
    QCOMPARE(hid.lastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    QVERIFY(!hid.write(KeyboardReport::request(0x00)));
}

void tst_SimulatedKeyboard::replugKeepsTheFlash()
{
    FakeSysfs sysfs;
    SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs);
    const QByteArray italian = KtfImageBuilder::languageFile(230).build();
    {
        RawHidHandle hid(keyboard->nodePath());
        QVERIFY(hid.isOpen());
        // Uploads an image for language 230 to the slot KeyboardFlash picks for it. After the
        // replug it is read back from slot 2.
        QVERIFY(uploadFile(hid, 5, KeyboardFlash::languageFileIndex(230), italian));
        // Command 0x06 with argument 1 and data byte 2 stores a setting, and settingValue(1) reads
        // 2 after the replug.
        QVERIFY(hid.write(KeyboardReport::request(0x06, 1, QByteArray(1, '\2'))));
        QCOMPARE(hid.readReply(0x06).status(), quint8(1));
        // An upload left open when the keyboard goes away does not survive it.
        QCOMPARE(hid.transact(KeyboardReport::request(0x23, 0, fileAddress(5, 1), 0)).status(),
                 quint8(1));
    }
    keyboard->unplug();
    // While unplugged the keyboard has no node path.
    QVERIFY(keyboard->nodePath().isEmpty());
    keyboard->replug();
    QVERIFY(keyboard->isPlugged());
    QVERIFY(!keyboard->firmware().isUploadInProgress());

    RawHidHandle hid(keyboard->nodePath());
    QVERIFY(hid.isOpen());
    int chunks = 0;
    // The uploaded image, the setting and the language list survive the replug. The upload left
    // open is gone, so 0x24 on it is refused.
    QCOMPARE(readWholeFile(hid, 5, 2, &chunks), italian);
    QCOMPARE(hid.transact(KeyboardReport::request(0x24, 0, fileAddress(5, 1), 0)).status(),
             KeyboardFirmware::StatusRefused);
    QCOMPARE(keyboard->installedLanguageIds(), (QList<quint16>{180, 200, 230}));
    QCOMPARE(keyboard->settingValue(1), quint16(2));
}

QTEST_GUILESS_MAIN(tst_SimulatedKeyboard)
#include "tst_simulatedkeyboard.moc"
