// The data handler's commands and reply handling, run against the simulated
// keyboard through the real HID transport and platform layer.
#include "CAppDataHandler.h"
#include "CUsbHidDevice.h"
#include "CUsbHidManager.h"
#include "CUsbHidPipe.h"
#include "language_id_t.h"

#include "FakeSysfs.h"
#include "KeyboardReport.h"
#include "KtfImageBuilder.h"
#include "ReadBuffer.h"
#include "SimulatedKeyboard.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <memory>

using namespace KORCOMM;

// Registering the metatype lets ReadFailure be a QTest column in readFailures_data.
Q_DECLARE_METATYPE(KORCOMM::CAppDataHandler::ReadFailure)

namespace {

// Every report begins with three bytes: the command, the status or parameter, and the payload
// length. Capacity is what remains for payload. A 64-byte report, for example, holds 61.
constexpr int DataSize = KeyboardReport::DefaultDataSize;
constexpr int Capacity = DataSize - 3;

// A keyboard on a fixture tree, found and attached as the facade does it. The
// manager is declared after the handler, so its read thread is gone first.
struct KeyboardRig
{
    explicit KeyboardRig(const SimulatedKeyboardOptions& options = SimulatedKeyboardOptions())
    {
        // The keyboard is plugged in before Enumerate so that it can be found. pipe stays null
        // when no device matches the filter.
        keyboard = SimulatedKeyboard::plugInto(sysfs, options);
        manager.SetFilter(0, 0, QString(), QStringLiteral("Kordalis IO"), -1);
        manager.Enumerate();
        CUsbHidDevice* device = manager.GetDevice(0);
        pipe = device ? device->GetPipe(0) : nullptr;
        // attached keeps AttachPipe's result, which attachChecksReportSizes compares with the row.
        attached = handler.AttachPipe(pipe);
    }

    // sysfs is declared first, so it is destroyed last. The simulated device outlives the manager
    // and the handler that use it.
    FakeSysfs sysfs;
    SimulatedKeyboard* keyboard = nullptr;
    CAppDataHandler handler;
    CUsbHidManager manager;
    // The pipe comes from the manager's device; the rig does not own it.
    CUsbHidPipe* pipe = nullptr;
    bool attached = false;
};

// Builds a report of the default size as the keyboard would send it, so tests can push replies and
// unsolicited reports directly.
QByteArray Reply(quint8 command, quint8 status, const QByteArray& payload)
{
    return KeyboardReport::build(DataSize, command, status, payload);
}

} // namespace

// Receives the handler's report signals queued, as the facade does, and notes
// the thread each arrives in.
class Recorder : public QObject
{
    Q_OBJECT

public:
    // One entry for each report offered to the reply queue. The flag is false when the report was
    // not stored, as for the 101st report in fullQueue.
    QList<bool> dataAvailable;
    QList<ev_event_t> events;
    QList<quint8> unsolicitedCodes;
    // Stays true only while every slot runs in the recorder's own thread, that is, while each
    // signal arrives through the event loop and not on the read thread.
    bool allOnOwnThread = true;

public slots:
    void onDataAvailable(CAppDataHandler*, bool stored)
    {
        NoteThread();
        dataAvailable.append(stored);
    }
    void onEvent(CAppDataHandler*, ev_event_t event)
    {
        NoteThread();
        events.append(event);
    }
    void onChord(CAppDataHandler*, CAppReplyReport report) { NoteReport(report); }
    void onDebug(CAppDataHandler*, CAppReplyReport report) { NoteReport(report); }
    void onVideo(CAppDataHandler*, CAppReplyReport report) { NoteReport(report); }

private:
    // &= latches: one call from another thread keeps the flag false for good.
    void NoteThread() { allOnOwnThread &= QThread::currentThread() == thread(); }
    void NoteReport(const CAppReplyReport& report)
    {
        NoteThread();
        unsolicitedCodes.append(report.GetCommand());
    }
};

namespace {

// discardWhenFull is passed through to Init. fullQueue uses both values; every other test keeps
// the default.
void InitWithRecorder(CAppDataHandler& handler, Recorder& recorder, bool discardWhenFull = true)
{
    handler.Init(&recorder, SLOT(onDataAvailable(CAppDataHandler*, bool)),
                 SLOT(onEvent(CAppDataHandler*, ev_event_t)),
                 SLOT(onChord(CAppDataHandler*, CAppReplyReport)),
                 SLOT(onDebug(CAppDataHandler*, CAppReplyReport)),
                 SLOT(onVideo(CAppDataHandler*, CAppReplyReport)), discardWhenFull);
}

} // namespace

class tst_CAppDataHandler : public QObject
{
    Q_OBJECT

private slots:
    void commandsWithoutPipeFailAtOnce();
    void attachChecksReportSizes_data();
    void attachChecksReportSizes();

    // Reply handling.
    void unsolicitedReportsAreSignalledNotQueued();
    void eventRecords_data();
    void eventRecords();
    void initTwiceConnectsOnce();
    void fullQueue_data();
    void fullQueue();
    void lateReplyIsDiscardedByNextCommand();
    void replyWithOtherCodeFailsCommand();
    void missingReplyTimesOut();
    void replyTimeoutsAreTheProtocols_data();
    void replyTimeoutsAreTheProtocols();
    void replyJustPastTheShortTimeoutIsTooLate();
    void replyCapacityIsTheCurrentReports();

    // System information, echo, raw commands.
    void systemInfo_data();
    void systemInfo();
    void systemInfo2();
    void echo_data();
    void echo();
    void rawCommands_data();
    void rawCommands();
    void rawCommandRefused();

    // Settings.
    void readsSettingDescriptors();
    void malformedDescriptorMakesListInvalid();
    void endlessDescriptorListIsCut();
    void readsSettingValue();
    void writesSettingValues();

    // File read.
    void readsWholeFile();
    void readsHeaderOnly_data();
    void readsHeaderOnly();
    void readDrivesProgressBar();
    void readWithoutMarkerGivesNoData();
    void readRefusesOtherFileTypes();
    void readFailures_data();
    void readFailures();
    void readWithoutInterfaceIsNotConnected();
    void readAbort();
    void readRefusesLengthAboveLargestFile_data();
    void readRefusesLengthAboveLargestFile();

    // Upload and delete.
    void uploadStoresImage_data();
    void uploadStoresImage();
    void uploadOfNoBytes();
    void uploadWaitsWhileKeyboardPrepares();
    void uploadRetriesRefusedStart();
    void uploadGivesUpAfterThreeStarts();
    void uploadStopsAtFailedChunk();
    void uploadGivesUpAfter200PollsAndResetsProgress();
    void uploadAbortStopsBeforeData();
    void uploadFailsQuicklyWhenKeyboardIsPulled();
    void deleteFile();
};

// Nothing is attached. Each command must fail without waiting for a reply. The 200 ms bound also
// stays under the write time-out.
void tst_CAppDataHandler::commandsWithoutPipeFailAtOnce()
{
    CAppDataHandler handler;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!handler.GetSystemInfo());
    QVERIFY(!handler.SendCmdB5(1));
    ReadBuffer read;
    // Preset to 99 to show that a failed read resets count to 0 and leaves bytes null.
    read.count = 99;
    QVERIFY(!handler.ReadFile(5, 0, read.bytes, read.count, 28));
    QVERIFY(!read.bytes);
    QCOMPARE(read.count, 0u);
    const QByteArray image = KtfImageBuilder::languageFile(180).build();
    QVERIFY(!handler.UploadFile(5, 30, Bytes(image), quint32(image.size())));
    // DeleteFile reports failure as 0, not through a bool.
    QCOMPARE(handler.DeleteFile(5, 30, 0), 0);
    CAppSettingList settings;
    settings.append(CAppSetting());
    QVERIFY(!handler.GetSettings(settings));
    // GetSettings empties the list it is given even when it cannot ask the keyboard.
    QVERIFY(settings.isEmpty());
    const quint8 byte = 1;
    QVERIFY(!handler.SendPayload(&byte, 1, 200));
    QVERIFY(timer.elapsed() < 200);
}

// Three data bytes hold only the report header and leave no room for payload, so the pipe is
// rejected. Four bytes are the smallest size accepted.
void tst_CAppDataHandler::attachChecksReportSizes_data()
{
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<bool>("usable");

    QTest::newRow("3 data bytes") << 3 << false;
    QTest::newRow("4 data bytes") << 4 << true;
    QTest::newRow("64 data bytes") << 64 << true;
}

void tst_CAppDataHandler::attachChecksReportSizes()
{
    QFETCH(int, dataSize);
    QFETCH(bool, usable);

    SimulatedKeyboardOptions options;
    options.reportDataSize = dataSize;
    KeyboardRig rig(options);
    QVERIFY(rig.pipe);
    QCOMPARE(rig.attached, usable);
    QCOMPARE(rig.handler.GetPipe() != nullptr, usable);

    const quint8 byte = 0x42;
    CAppReplyReport reply;
    QCOMPARE(rig.handler.Echo(&byte, 1, reply), usable);
    if (!usable) {
        // On a rejected pipe the echo fails without any request reaching the keyboard.
        QCOMPARE(rig.keyboard->requestCount(), 0);
    }
}

void tst_CAppDataHandler::unsolicitedReportsAreSignalledNotQueued()
{
    KeyboardRig rig;
    Recorder recorder;
    InitWithRecorder(rig.handler, recorder);

    // Flooded ahead of the reply while the command waits: none may be taken
    // for the answer.
    rig.keyboard->addFault(KeyboardFault::flood(2, Reply(0xE1, 0, "ab")).onCommand(0x00).times(1));
    rig.keyboard->addFault(KeyboardFault::flood(1, Reply(0xEF, 0, "dbg")).onCommand(0x00).times(1));
    rig.keyboard->addFault(KeyboardFault::flood(1, Reply(0xF0, 0, "vid")).onCommand(0x00).times(1));
    QVERIFY(rig.handler.GetSystemInfo());
    QTRY_COMPARE(recorder.unsolicitedCodes, (QList<quint8>{0xE1, 0xE1, 0xEF, 0xF0}));
    QTRY_COMPARE(recorder.dataAvailable, QList<bool>{true});
    QVERIFY(recorder.allOnOwnThread);
}

void tst_CAppDataHandler::eventRecords_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("payloadLength");
    QTest::addColumn<int>("expectedEvents");

    // Event records are 3 bytes each. The payload-length byte decides how many whole records
    // count.
    const QByteArray records = QByteArray::fromHex("013412"
                                                   "20650a"
                                                   "31ffff");
    // Length 3 gives one record. Length 7 gives two, because the third would need 9. Length 2
    // gives none. A claimed length of 255, past the report, counts only Capacity / 3 records,
    // rounded down.
    QTest::newRow("one record") << records.left(3) << 3 << 1;
    QTest::newRow("length 7: two records") << records << 7 << 2;
    QTest::newRow("length 2: none") << records << 2 << 0;
    QTest::newRow("length past the report") << QByteArray(Capacity, '\x01') << 255 << Capacity / 3;
}

void tst_CAppDataHandler::eventRecords()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, payloadLength);
    QFETCH(int, expectedEvents);

    KeyboardRig rig;
    Recorder recorder;
    InitWithRecorder(rig.handler, recorder);

    QByteArray report = Reply(0xE0, 0, payload);
    // Byte 2 is the payload-length byte. It is overwritten after building so that it can disagree
    // with the bytes actually present.
    report[2] = char(payloadLength);
    rig.keyboard->sendRawReport(report);
    // A reply sent after the event report shows when the event report was handled.
    rig.keyboard->sendRawReport(Reply(0x77, 1, QByteArray()));
    QTRY_COMPARE(recorder.dataAvailable.size(), 1);
    QCOMPARE(recorder.events.size(), expectedEvents);
    for (int i = 0; i < expectedEvents; ++i) {
        const ev_event_t expected = ev_event_t::FromRecord(Bytes(payload) + 3 * i);
        QCOMPARE(recorder.events.at(i).GetType(), expected.GetType());
        QCOMPARE(recorder.events.at(i).GetValue(), expected.GetValue());
    }
    if (expectedEvents > 0) {
        QCOMPARE(recorder.events.first().GetType(), quint8(payload.at(0)));
    }
    if (payload.startsWith(char(0x01)) && payloadLength == 3) {
        QCOMPARE(recorder.events.first().GetValue(), quint16(0x1234));
    }
    QVERIFY(recorder.allOnOwnThread);
    // Only the 0x77 report was queued.
    CAppReplyReport queued;
    // A time-out of 0 returns at once. Exactly one report is queued; the event report went to the
    // event slot instead.
    QVERIFY(rig.handler.GetReply(queued, 0));
    QCOMPARE(queued.GetCommand(), quint8(0x77));
    QVERIFY(!rig.handler.GetReply(queued, 0));
}

void tst_CAppDataHandler::initTwiceConnectsOnce()
{
    KeyboardRig rig;
    Recorder recorder;
    InitWithRecorder(rig.handler, recorder);
    // A second Init must not connect the slots again. Two events must give exactly two calls, in
    // order, not four.
    InitWithRecorder(rig.handler, recorder);
    rig.keyboard->sendEvent(1, 1);
    rig.keyboard->sendEvent(1, 2);
    QTRY_COMPARE(recorder.events.size(), 2);
    QCOMPARE(recorder.events.at(0).GetValue(), quint16(1));
    QCOMPARE(recorder.events.at(1).GetValue(), quint16(2));
}

void tst_CAppDataHandler::fullQueue_data()
{
    QTest::addColumn<bool>("discardWhenFull");
    QTest::addColumn<int>("firstMarker");
    QTest::addColumn<int>("lastMarker");

    // Markers 0 to 100 make 101 reports for a 100-place queue. Discarding keeps 0 to 99. Replacing
    // drops the oldest and keeps 1 to 100.
    QTest::newRow("discard the new reply") << true << 0 << 99;
    QTest::newRow("replace the oldest") << false << 1 << 100;
}

void tst_CAppDataHandler::fullQueue()
{
    QFETCH(bool, discardWhenFull);
    QFETCH(int, firstMarker);
    QFETCH(int, lastMarker);

    KeyboardRig rig;
    Recorder recorder;
    InitWithRecorder(rig.handler, recorder, discardWhenFull);

    // In batches, so that neither the keyboard's queue towards the host nor the host's own
    // input buffer overflows.
    const int batch = 25;
    for (int marker = 0; marker <= 100; ++marker) {
        if (marker % batch == 0) {
            // Before each batch of 25 the keyboard must have room for the whole batch.
            QTRY_VERIFY(rig.keyboard->inputRoom() >= batch);
        }
        rig.keyboard->sendRawReport(Reply(0x30, 1, QByteArray(1, char(marker))));
        if (marker % batch == batch - 1) {
            // At the end of each batch the host must have taken all of it before more is sent.
            QTRY_COMPARE(recorder.dataAvailable.size(), marker + 1);
        }
    }
    QTRY_COMPARE(recorder.dataAvailable.size(), 101);
    QCOMPARE(recorder.dataAvailable.count(true), 100);
    QCOMPARE(recorder.dataAvailable.last(), false);
    // m_ReplyBuffer is read directly: the queue is at its capacity of 100 in both modes.
    QCOMPARE(rig.handler.m_ReplyBuffer.GetCount(), quint16(100));

    CAppReplyReport reply;
    QVERIFY(rig.handler.GetReply(reply, 0));
    QCOMPARE(int(*reply.GetPayload()), firstMarker);
    for (int i = 1; i < 100; ++i) {
        QVERIFY(rig.handler.GetReply(reply, 0));
    }
    QCOMPARE(int(*reply.GetPayload()), lastMarker);
    QVERIFY(!rig.handler.GetReply(reply, 0));

    // The queue was full, yet the next command clears it and gets its answer.
    QTRY_VERIFY(rig.keyboard->inputRoom() >= 3 + 1);
    for (int i = 0; i < 3; ++i) {
        rig.keyboard->sendRawReport(Reply(0x00, 1, QByteArray(16, '\0')));
    }
    // 101 + 3 = 104 reports have been offered. The three 0x00 reports sit queued when Echo starts,
    // and Echo must still receive its own 0x1F reply.
    QTRY_COMPARE(recorder.dataAvailable.size(), 104);
    const quint8 bytes[] = {9, 8, 7};
    QVERIFY(rig.handler.Echo(bytes, 3, reply));
}

void tst_CAppDataHandler::lateReplyIsDiscardedByNextCommand()
{
    KeyboardRig rig;
    Recorder recorder;
    InitWithRecorder(rig.handler, recorder);
    // 1300 ms is past the 1000 ms reply time-out of command 0x00, so GetSystemInfo fails before
    // the answer arrives.
    rig.keyboard->addFault(KeyboardFault::lateReply(1300).onCommand(0x00).times(1));

    QVERIFY(!rig.handler.GetSystemInfo());
    // The late answer arrives while nothing waits and stays queued...
    QTRY_COMPARE_WITH_TIMEOUT(recorder.dataAvailable.size(), 1, 3000);
    QCOMPARE(rig.handler.m_ReplyBuffer.GetCount(), quint16(1));
    // ...until the next command empties the queue; it would fail on a 0x00 reply.
    const quint8 bytes[] = {1, 2, 3, 4};
    CAppReplyReport reply;
    QVERIFY(rig.handler.Echo(bytes, 4, reply));
    QCOMPARE(reply.GetCommand(), quint8(0x1F));
}

void tst_CAppDataHandler::replyWithOtherCodeFailsCommand()
{
    KeyboardRig rig;
    // A reply carrying another command code must end the wait at once. That is why the check asks
    // for well under 900 ms rather than the full 1000 ms time-out.
    rig.keyboard->addFault(KeyboardFault::replyWithCode(0x77).onCommand(0x00).times(1));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!rig.handler.GetSystemInfo());
    QVERIFY(timer.elapsed() < 900);
    QVERIFY(!rig.handler.m_SystemInfo.IsValid());
    // The fault hits only once, so the next call succeeds and the system information becomes
    // valid.
    QVERIFY(rig.handler.GetSystemInfo());
    QVERIFY(rig.handler.m_SystemInfo.IsValid());
}

void tst_CAppDataHandler::missingReplyTimesOut()
{
    KeyboardRig rig;
    rig.keyboard->addFault(KeyboardFault::noReply().onCommand(0x1F).times(1));
    const quint8 bytes[] = {1};
    CAppReplyReport reply;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!rig.handler.Echo(bytes, 1, reply));
    const qint64 waited = timer.elapsed();
    // Echo (0x1F) has a 1000 ms time-out. The window of 990 to 1800 ms allows for timer
    // granularity and scheduling.
    QVERIFY2(waited >= 990 && waited < 1800, qPrintable(QString::number(waited)));
    QVERIFY(rig.handler.Echo(bytes, 1, reply));
}

// The reply time-out of every command the host sends, and the write time-out and pause
// that every command shares.
void tst_CAppDataHandler::replyTimeoutsAreTheProtocols_data()
{
    // One row per command. The row checks the command's time-out, that it is listed exactly once,
    // and that the table holds 23 entries, so an extra entry also fails. For example, 0x23 must
    // wait 10000 ms.
    QTest::addColumn<quint8>("command");
    QTest::addColumn<unsigned>("timeoutMs");
    const struct
    {
        quint8 command;
        unsigned timeoutMs;
    } expected[] = {
        {0x00, 1000},  {0x04, 1000},  {0x05, 1000}, {0x06, 1000}, {0x1D, 1000}, {0x1E, 1000},
        {0x1F, 1000},  {0x21, 2500},  {0x22, 2500}, {0x23, 10000}, {0x24, 10000},
        {0x25, 4000},  {0x26, 1000},  {0xB0, 1000}, {0xB1, 1000}, {0xB2, 1000}, {0xB3, 1000},
        {0xB4, 1000},  {0xB5, 1000},  {0xB6, 1000}, {0xB7, 1000}, {0xB8, 1000}, {0xB9, 1000},
    };
    for (const auto& entry : expected) {
        // Rows are named by the command in two hex digits.
        QTest::newRow(qPrintable(QStringLiteral("0x%1").arg(entry.command, 2, 16, QLatin1Char('0'))))
            << entry.command << entry.timeoutMs;
    }
}

void tst_CAppDataHandler::replyTimeoutsAreTheProtocols()
{
    QFETCH(quint8, command);
    QFETCH(unsigned, timeoutMs);
    QCOMPARE(ReplyTimeoutFor(command), timeoutMs);
    int listed = 0;
    for (const ReplyTimeout_t& entry : ReplyTimeouts) {
        listed += entry.command == command ? 1 : 0;
    }
    QCOMPARE(listed, 1);
    QCOMPARE(int(ReplyTimeouts.size()), 23);

    // These shared constants are checked in every row, so they are checked once per command.
    QCOMPARE(Timing::WriteTimeout, 200u);
    QCOMPARE(Timing::UploadRetryPause, 100u);
    QCOMPARE(UploadStartAttempts, 3);
    QCOMPARE(UploadPreparePolls, 200);
}

// A reply well inside the shortest time-out counts; one just past it does not.
void tst_CAppDataHandler::replyJustPastTheShortTimeoutIsTooLate()
{
    KeyboardRig rig;
    Recorder recorder;
    InitWithRecorder(rig.handler, recorder);
    // 800 ms is inside the 1000 ms time-out of 0x00 and is accepted. 1150 ms is past it and fails.
    rig.keyboard->addFault(KeyboardFault::lateReply(800).onCommand(0x00).times(1));
    QVERIFY(rig.handler.GetSystemInfo());

    rig.keyboard->addFault(KeyboardFault::lateReply(1150).onCommand(0x00).times(1));
    QVERIFY(!rig.handler.GetSystemInfo());
}

// A reply slot that held a longer report of an earlier keyboard keeps none of it: the
// reply of this keyboard, whose payload length claims more than its report holds, is
// refused instead of showing the old report's bytes behind its own.
void tst_CAppDataHandler::replyCapacityIsTheCurrentReports()
{
    SimulatedKeyboardOptions options;
    // With 23 data bytes, the payload capacity is 20.
    options.reportDataSize = 23;
    KeyboardRig rig(options);
    QVERIFY(rig.attached);

    // A 64-byte report is handed straight to HandleReport with command 0x21, status 1 and a
    // claimed length of 61, all filled with 0xEE. It leaves a longer report behind in the reply
    // slot.
    CUsbHidReport earlier(64);
    quint8* data = earlier.GetData();
    data[0] = 0x21;
    data[1] = 1;
    data[2] = 61;
    std::memset(data + 3, 0xEE, 61);
    QVERIFY(rig.handler.HandleReport(&earlier));

    // The start reply claims 28 bytes, more than this keyboard's 20. It must be refused even
    // though the earlier 64-byte report could have supplied them.
    rig.keyboard->addFault(KeyboardFault::oversizedPayload(28).onCommand(0x21).times(1));
    ReadBuffer read;
    QVERIFY(!rig.handler.ReadFile(5, 0, read.bytes, read.count, 28));
    QCOMPARE(read.count, 0u);

    ReadBuffer again;
    // Without the fault, the 28-byte header arrives intact from this keyboard's own replies.
    QVERIFY(rig.handler.ReadFile(5, 0, again.bytes, again.count, 28));
    QCOMPARE(again.toByteArray(), rig.keyboard->languageFile(180).left(28));
}

void tst_CAppDataHandler::systemInfo_data()
{
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<bool>("oldSoftware");
    QTest::addColumn<int>("payloadLength");
    QTest::addColumn<bool>("accepted");

    // payloadLength -1 means no fault. A 15-byte reply is accepted, and 16 bytes are accepted from
    // old software. 14 and 17 are refused. A claim of 15 in a 10-byte report, whose capacity is 7,
    // is refused as well.
    QTest::newRow("15 bytes") << DataSize << false << -1 << true;
    QTest::newRow("16 bytes, old software") << DataSize << true << -1 << true;
    QTest::newRow("14 bytes") << DataSize << false << 14 << false;
    QTest::newRow("17 bytes") << DataSize << true << 17 << false;
    QTest::newRow("15 bytes claimed in a 10-byte report") << 10 << false << 15 << false;
}

void tst_CAppDataHandler::systemInfo()
{
    QFETCH(int, dataSize);
    QFETCH(bool, oldSoftware);
    QFETCH(int, payloadLength);
    QFETCH(bool, accepted);

    SimulatedKeyboardOptions options;
    options.reportDataSize = dataSize;
    options.oldSoftware = oldSoftware;
    KeyboardRig rig(options);
    if (payloadLength >= 0) {
        rig.keyboard->addFault(
            KeyboardFault::oversizedPayload(quint8(payloadLength)).onCommand(0x00));
    }
    // Byte 15 is preset. Only the first 15 bytes are stored, so even a 16-byte reply must leave
    // 0x5A in place.
    rig.handler.m_SystemInfo.SetByte(15, 0x5A);
    // The flag starts as the opposite of the expected success value, so a write is visible. On
    // failure it must stay unchanged. On success it is true only for the 16-byte reply.
    bool longReply = !oldSoftware;
    const bool unchangedFlag = longReply;

    QCOMPARE(rig.handler.GetSystemInfo(&longReply), accepted);
    QCOMPARE(rig.handler.m_SystemInfo.GetByte(15), quint8(0x5A));
    if (!accepted) {
        QCOMPARE(longReply, unchangedFlag);
        QVERIFY(!rig.handler.m_SystemInfo.IsValid());
        return;
    }
    QCOMPARE(longReply, oldSoftware);
    const QByteArray record = options.systemInfoRecord();
    for (int i = 0; i < 15; ++i) {
        QCOMPARE(rig.handler.m_SystemInfo.GetByte(i), quint8(record.at(i)));
    }
    QCOMPARE(rig.handler.m_SystemInfo.GetSerialNumber(), QStringLiteral("2013-05-00123"));

    // Without a flag place the command works the same.
    QVERIFY(rig.handler.GetSystemInfo(nullptr));
}

void tst_CAppDataHandler::systemInfo2()
{
    KeyboardRig rig;
    // The second record keeps all 16 bytes.
    QVERIFY(rig.handler.GetSystemInfo2());
    const QByteArray record = SimulatedKeyboardOptions().systemInfoRecord();
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(rig.handler.m_SystemInfo2.GetByte(i), quint8(record.at(i)));
    }
    rig.handler.m_SystemInfo2.SetByte(0, 7);
    // A reply claiming 15 bytes is refused, and the bytes stored earlier stay: byte 0 keeps the 7
    // written above.
    rig.keyboard->addFault(KeyboardFault::oversizedPayload(15).onCommand(0x1D));
    QVERIFY(!rig.handler.GetSystemInfo2());
    QCOMPARE(rig.handler.m_SystemInfo2.GetByte(0), quint8(7));
}

void tst_CAppDataHandler::echo_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("sent");

    QTest::newRow("nothing") << 0 << 0;
    QTest::newRow("ten bytes") << 10 << 10;
    // An echo longer than Capacity is cut to Capacity, and zero bytes go out as an empty payload.
    QTest::newRow("more than fits") << 100 << Capacity;
}

void tst_CAppDataHandler::echo()
{
    QFETCH(int, count);
    QFETCH(int, sent);

    KeyboardRig rig;
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i) {
        // Each byte differs (i·7+1), so a lost, shifted or reordered byte would show in the
        // comparison.
        bytes[i] = char(i * 7 + 1);
    }
    CAppReplyReport reply;
    QVERIFY(rig.handler.Echo(Bytes(bytes), quint8(count), reply));
    const KeyboardReport request = rig.keyboard->requestsWithCommand(0x1F).last();
    QCOMPARE(int(request.payloadLength()), sent);
    QCOMPARE(request.payload(), bytes.left(sent));
    QCOMPARE(int(reply.GetPayloadLength()), sent);

    // An answer with other bytes, or a refusal, is no echo.
    rig.keyboard->addFault(KeyboardFault::replyWithStatus(0).onCommand(0x1F).times(1));
    QVERIFY(!rig.handler.Echo(Bytes(bytes), quint8(count), reply));
    rig.keyboard->addFault(KeyboardFault::oversizedPayload(quint8(sent + 1)).onCommand(0x1F));
    QVERIFY(!rig.handler.Echo(Bytes(bytes), quint8(count), reply));
}

namespace {

// One raw command. It holds the code expected in the request, the call that sends it, and the
// parameter byte and payload that request must carry.
struct RawCommandCase
{
    quint8 code;
    bool (*send)(CAppDataHandler&);
    quint8 parameter;
    QByteArray payload;
};

const RawCommandCase& RawCase(int index)
{
    // Multi-byte arguments go out low byte first. 0x11223344 becomes 44 33 22 11, and 0x0102
    // becomes 02 01, with 7 in the parameter byte.
    static const RawCommandCase cases[] = {
        {0x1E, [](CAppDataHandler& h) { return h.SendCmd1E(); }, 0,
         QByteArray::fromHex("4b4f5244")},
        {0xB0, [](CAppDataHandler& h) { return h.SendCmdB0(9); }, 9, QByteArray()},
        {0xB1, [](CAppDataHandler& h) { return h.SendCmdB1(0x33); }, 0,
         QByteArray::fromHex("5aa533")},
        {0xB2, [](CAppDataHandler& h) { return h.SendCmdB2(0x11223344); }, 0,
         QByteArray::fromHex("44332211")},
        {0xB3, [](CAppDataHandler& h) { return h.SendCmdB3(3); }, 0, QByteArray::fromHex("03")},
        {0xB4, [](CAppDataHandler& h) { return h.SendCmdB4(4); }, 0, QByteArray::fromHex("04")},
        {0xB5, [](CAppDataHandler& h) { return h.SendCmdB5(1); }, 0, QByteArray::fromHex("01")},
        {0xB6, [](CAppDataHandler& h) { return h.SendCmdB6(0); }, 0, QByteArray::fromHex("00")},
        {0xB7, [](CAppDataHandler& h) { return h.SendCmdB7(1, 2, 3, 4, 5); }, 0,
         QByteArray::fromHex("0102030405")},
        {0xB8, [](CAppDataHandler& h) { return h.SendCmdB8(6, 7, 8, 9); }, 0,
         QByteArray::fromHex("06070809")},
        {0xB9, [](CAppDataHandler& h) { return h.SendCmdB9(0x0102, 7); }, 7,
         QByteArray::fromHex("0201")},
    };
    return cases[index];
}

// Must equal the number of entries in the array above; RawCase does not check its index.
constexpr int RawCaseCount = 11;

} // namespace

void tst_CAppDataHandler::rawCommands_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < RawCaseCount; ++i) {
        QTest::newRow(qPrintable(QStringLiteral("0x%1").arg(RawCase(i).code, 2, 16))) << i;
    }
}

void tst_CAppDataHandler::rawCommands()
{
    QFETCH(int, index);
    const RawCommandCase& expected = RawCase(index);

    KeyboardRig rig;
    QVERIFY(expected.send(rig.handler));
    const QList<KeyboardReport> requests = rig.keyboard->requestsWithCommand(expected.code);
    QCOMPARE(requests.size(), 1);
    const KeyboardReport& request = requests.first();
    QCOMPARE(request.parameter(), expected.parameter);
    QCOMPARE(int(request.payloadLength()), expected.payload.size());
    QCOMPARE(request.payload(), expected.payload);
    // Every byte the command does not set is 0.
    const QByteArray rest = request.data().mid(3 + expected.payload.size());
    QCOMPARE(rest, QByteArray(rest.size(), '\0'));
    // What is written is one byte longer than the report and starts with 0. That is the report-id
    // byte written ahead of an unnumbered HID report.
    QCOMPARE(request.written().size(), DataSize + 1);
    QCOMPARE(request.written().at(0), '\0');
}

void tst_CAppDataHandler::rawCommandRefused()
{
    KeyboardRig rig;
    // Only the first 0xB5 is refused, so the retry succeeds.
    rig.keyboard->addFault(KeyboardFault::replyWithStatus(0).onCommand(0xB5).times(1));
    QVERIFY(!rig.handler.SendCmdB5(1));
    QVERIFY(rig.handler.SendCmdB5(1));
}

void tst_CAppDataHandler::readsSettingDescriptors()
{
    KeyboardRig rig;
    CAppSettingList list;
    QVERIFY(rig.handler.GetSettings(list));
    const QList<KeyboardSetting> expected = SimulatedKeyboardOptions::defaultSettings();
    QCOMPARE(list.size(), expected.size());
    for (int i = 0; i < list.size(); ++i) {
        QVERIFY(list.at(i).m_Valid);
        QCOMPARE(list.at(i).m_Name, expected.at(i).name);
        QCOMPARE(list.at(i).m_Type, expected.at(i).type);
        QCOMPARE(list.at(i).m_Value, expected.at(i).value);
        QCOMPARE(list.at(i).m_Min, expected.at(i).minimum);
        QCOMPARE(list.at(i).m_Max, expected.at(i).maximum);
    }
    // Descriptors are asked with parameters 0, 1, 2, … with an empty payload. There is one more
    // request than there are settings, because the request past the last one ends the list.
    const QList<KeyboardReport> requests = rig.keyboard->requestsWithCommand(0x04);
    QCOMPARE(requests.size(), expected.size() + 1);
    for (int i = 0; i < requests.size(); ++i) {
        QCOMPARE(int(requests.at(i).parameter()), i);
        QCOMPARE(requests.at(i).payloadLength(), quint8(0));
    }

    SimulatedKeyboardOptions none;
    none.settings.clear();
    KeyboardRig empty(none);
    // A keyboard without settings still succeeds, with an empty list.
    QVERIFY(empty.handler.GetSettings(list));
    QVERIFY(list.isEmpty());
}

void tst_CAppDataHandler::malformedDescriptorMakesListInvalid()
{
    KeyboardRig rig;
    // The fault skips the first 0x04 request and hits the second. Setting 1 is kept but marked
    // invalid, reading continues, and the whole call reports failure.
    rig.keyboard->addFault(
        KeyboardFault::oversizedPayload(9).onCommand(0x04).skipFirst(1).times(1));
    CAppSettingList list;
    QVERIFY(!rig.handler.GetSettings(list));
    QCOMPARE(list.size(), 3);
    QVERIFY(list.at(0).m_Valid);
    QVERIFY(!list.at(1).m_Valid);
    QVERIFY(list.at(2).m_Valid);

    // A failed exchange keeps what was read so far.
    rig.keyboard->addFault(KeyboardFault::replyWithStatus(0).onCommand(0x04).skipFirst(2).times(1));
    QVERIFY(!rig.handler.GetSettings(list));
    QCOMPARE(list.size(), 2);
}

void tst_CAppDataHandler::endlessDescriptorListIsCut()
{
    // Setting numbers are 8-bit: with 300 settings the keyboard never runs past
    // its last one and would be asked forever.
    SimulatedKeyboardOptions options;
    options.settings.clear();
    for (int i = 0; i < 300; ++i) {
        KeyboardSetting setting;
        setting.name = QStringLiteral("s%1").arg(i);
        options.settings.append(setting);
    }
    KeyboardRig rig(options);
    CAppSettingList list;
    // Parameters wrap, so request 256 asks for setting 0 again and list entry 256 repeats "s0".
    // The handler must give up with failure rather than keep asking.
    QVERIFY(!rig.handler.GetSettings(list));
    QVERIFY(list.size() >= 257);
    const QList<KeyboardReport> requests = rig.keyboard->requestsWithCommand(0x04);
    QCOMPARE(requests.at(256).parameter(), quint8(0));
    QCOMPARE(list.at(256).m_Name, QStringLiteral("s0"));
}

void tst_CAppDataHandler::readsSettingValue()
{
    KeyboardRig rig;
    CAppSettingList list;
    QVERIFY(rig.handler.GetSettings(list));
    rig.keyboard->firmware().setSettingValue(2, 777);
    quint16 value = 0;
    // GetSetting updates both the output value and the list entry.
    QVERIFY(rig.handler.GetSetting(list, 2, value));
    QCOMPARE(value, quint16(777));
    QCOMPARE(list.at(2).m_Value, quint16(777));

    // A reply whose length byte says 0 still carries the value.
    rig.keyboard->firmware().setSettingValue(2, 1234);
    // A length byte of 0 is ignored for 0x05, and the value is still taken from the payload.
    rig.keyboard->addFault(KeyboardFault::oversizedPayload(0).onCommand(0x05).times(1));
    QVERIFY(rig.handler.GetSetting(list, 2, value));
    QCOMPARE(value, quint16(1234));

    // Outside the list: asked, then refused.
    CAppSettingList two = list;
    two.removeLast();
    const int before = rig.keyboard->requestsWithCommand(0x05).size();
    // Index 2 lies past the two-entry list. The request still goes out, and only then is the
    // result refused.
    QVERIFY(!rig.handler.GetSetting(two, 2, value));
    QCOMPARE(rig.keyboard->requestsWithCommand(0x05).size(), before + 1);
}

void tst_CAppDataHandler::writesSettingValues()
{
    KeyboardRig rig;
    CAppSettingList list;
    QVERIFY(rig.handler.GetSettings(list));

    // Setting 2 has type 3: the whole 16-bit value goes out.
    QVERIFY(rig.handler.SetSetting(list, 2, 1500));
    KeyboardReport request = rig.keyboard->requestsWithCommand(0x06).last();
    QCOMPARE(request.parameter(), quint8(2));
    QCOMPARE(request.payloadLength(), quint8(2));
    QCOMPARE(request.payloadByte(0), quint8(1500 & 0xFF));
    QCOMPARE(request.payloadByte(1), quint8(1500 >> 8));
    QCOMPARE(rig.keyboard->settingValue(2), quint16(1500));

    // Setting 1 has type 1: cut to the low byte; both bytes are written.
    QVERIFY(!rig.handler.SetSetting(list, 1, 0x1234)); // 0x34 lies above the maximum 15
    request = rig.keyboard->requestsWithCommand(0x06).last();
    QCOMPARE(request.payloadLength(), quint8(1));
    QCOMPARE(request.payloadByte(0), quint8(0x34));
    QCOMPARE(request.payloadByte(1), quint8(0x00));
    QCOMPARE(list.at(1).m_Value, quint16(0x34));
    // 0x0F01 is cut to its low byte 1, which lies inside the range, so the write succeeds.
    QVERIFY(rig.handler.SetSetting(list, 1, 0x0F01));
    QCOMPARE(rig.keyboard->settingValue(1), quint16(1));

    // SetSettingRaw still claims one byte, but it also sends the high byte 0x12 and stores the
    // full 0x1234 in the list.
    QVERIFY(!rig.handler.SetSettingRaw(list, 1, 0x1234));
    request = rig.keyboard->requestsWithCommand(0x06).last();
    QCOMPARE(request.payloadLength(), quint8(1));
    QCOMPARE(request.payloadByte(1), quint8(0x12));
    QCOMPARE(list.at(1).m_Value, quint16(0x1234));

    // Outside the list, or a type that SetSetting refuses: nothing goes out.
    const int writes = rig.keyboard->requestsWithCommand(0x06).size();
    // Index 3 lies past the three-setting list. Type 5 is refused by SetSetting before anything is
    // sent, while SetSettingRaw sends it with two bytes.
    QVERIFY(!rig.handler.SetSetting(list, 3, 1));
    list[0].m_Type = 5;
    QVERIFY(!rig.handler.SetSetting(list, 0, 1));
    QCOMPARE(rig.keyboard->requestsWithCommand(0x06).size(), writes);
    QVERIFY(rig.handler.SetSettingRaw(list, 0, 1));
    QCOMPARE(rig.keyboard->requestsWithCommand(0x06).last().payloadLength(), quint8(2));
}

void tst_CAppDataHandler::readsWholeFile()
{
    KeyboardRig rig;
    const QByteArray expected = rig.keyboard->languageFile(200);
    // More than two chunks, so several continuations are needed.
    QVERIFY(expected.size() > 2 * Capacity);
    ReadBuffer read;
    QVERIFY(rig.handler.ReadFile(5, 1, read.bytes, read.count));
    QCOMPARE(read.toByteArray(), expected);

    // The number of chunks is the size divided by Capacity, rounded up. The first chunk comes with
    // the 0x21 start, and each further chunk costs one 0x22.
    const int chunks = (expected.size() + Capacity - 1) / Capacity;
    QCOMPARE(rig.keyboard->requestsWithCommand(0x21).size(), 1);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x22).size(), chunks - 1);
    const KeyboardReport start = rig.keyboard->requestsWithCommand(0x21).first();
    // The start request claims no payload, yet it still carries the file type and index in its
    // first two payload bytes.
    QCOMPARE(start.payloadLength(), quint8(0));
    QCOMPARE(start.payloadByte(0), quint8(5));
    QCOMPARE(start.payloadByte(1), quint8(1));
    const KeyboardReport next = rig.keyboard->requestsWithCommand(0x22).first();
    QCOMPARE(next.payloadByte(0), quint8(5));
    QCOMPARE(next.payloadByte(1), quint8(1));
}

void tst_CAppDataHandler::readsHeaderOnly_data()
{
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<int>("continuations");

    // Reading the 28-byte header: a 61-byte first reply covers it, and no continuation is needed.
    // A 20-byte first reply needs one continuation for the remaining 8.
    QTest::newRow("first reply holds 61 bytes") << 64 << 0;
    QTest::newRow("first reply holds 20 bytes") << 23 << 1;
}

void tst_CAppDataHandler::readsHeaderOnly()
{
    QFETCH(int, dataSize);
    QFETCH(int, continuations);

    SimulatedKeyboardOptions options;
    options.reportDataSize = dataSize;
    KeyboardRig rig(options);
    ReadBuffer read;
    QVERIFY(rig.handler.ReadFile(5, 0, read.bytes, read.count, 28));
    QCOMPARE(read.count, 28u);
    QCOMPARE(read.toByteArray(), rig.keyboard->languageFile(180).left(28));
    QCOMPARE(rig.keyboard->requestsWithCommand(0x22).size(), continuations);
}

void tst_CAppDataHandler::readDrivesProgressBar()
{
    KeyboardRig rig;
    // 28 header bytes + 582 body bytes = 610.
    const QByteArray image = KtfImageBuilder::languageFile(230).withBodySize(610 - 28).build();
    QCOMPARE(image.size(), 610);
    rig.keyboard->firmware().installLanguage(230, image);
    // The slot is the image's position among the installed languages, which is the index ReadFile
    // takes.
    const int slot = rig.keyboard->installedLanguageIds().indexOf(230);
    QVERIFY(slot >= 0);

    QProgressBar bar;
    bar.setValue(0);
    ReadBuffer read;
    QVERIFY(rig.handler.ReadFile(5, quint8(slot), read.bytes, read.count, 0, &bar));
    QCOMPARE(read.toByteArray(), image);
    // The whole read ends with the bar full, at 10 of 10 for this file.
    QCOMPARE(bar.maximum(), 10);
    QCOMPARE(bar.value(), 10);

    QProgressBar header;
    header.setValue(0);
    ReadBuffer first;
    QVERIFY(rig.handler.ReadFile(5, quint8(slot), first.bytes, first.count, 28, &header));
    // A header-only read sets the maximum to 0. With minimum and maximum both 0, QProgressBar
    // shows a busy indicator instead of a count.
    QCOMPARE(header.maximum(), 0);
}

void tst_CAppDataHandler::readWithoutMarkerGivesNoData()
{
    KeyboardRig rig;
    // An image whose marker byte is 0x00.
    const QByteArray unmarked = KtfImageBuilder::systemImage(5).withMarker(0x00).build();
    rig.keyboard->firmware().setFile(3, 0, unmarked);
    ReadBuffer read;
    // Such a file reads as success with no data. Reading stops after the single start request.
    QVERIFY(rig.handler.ReadFile(3, 0, read.bytes, read.count));
    QVERIFY(!read.bytes);
    QCOMPARE(read.count, 0u);
    QCOMPARE(rig.keyboard->requestCount(), 1);
}

void tst_CAppDataHandler::readRefusesOtherFileTypes()
{
    KeyboardRig rig;
    rig.keyboard->firmware().setFile(9, 0, KtfImageBuilder::systemImage(5).build());
    ReadBuffer read;
    // The request for type 9 does go out, and the keyboard's refusal sets Refused.
    QVERIFY(!rig.handler.ReadFile(9, 0, read.bytes, read.count));
    QCOMPARE(rig.handler.LastReadFailure(), CAppDataHandler::ReadFailure::Refused);
    QVERIFY(!read.bytes);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x21).size(), 1);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x21).first().payloadByte(0), quint8(9));
}

void tst_CAppDataHandler::readFailures_data()
{
    QTest::addColumn<int>("faultKind");
    QTest::addColumn<int>("command");
    QTest::addColumn<quint32>("count");
    QTest::addColumn<CAppDataHandler::ReadFailure>("reason");

    using Failure = CAppDataHandler::ReadFailure;
    // 0: refused, 1: another code, 2: payload length past the report, 3: no reply,
    // 4: the keyboard vanishes
    QTest::newRow("start refused") << 0 << 0x21 << 0u << Failure::Refused;
    QTest::newRow("start answered with another code") << 1 << 0x21 << 0u << Failure::Unanswered;
    QTest::newRow("start claims too long a payload") << 2 << 0x21 << 0u << Failure::Refused;
    QTest::newRow("start unanswered") << 3 << 0x21 << 0u << Failure::Unanswered;
    QTest::newRow("keyboard gone at the start") << 4 << 0x21 << 0u << Failure::Undeliverable;
    QTest::newRow("continuation refused") << 0 << 0x22 << quint32(Capacity) << Failure::Refused;
    QTest::newRow("continuation claims too long a payload")
        << 2 << 0x22 << quint32(Capacity) << Failure::Refused;
    QTest::newRow("continuation unanswered")
        << 3 << 0x22 << quint32(Capacity) << Failure::Unanswered;
    QTest::newRow("keyboard gone at a continuation")
        << 4 << 0x22 << quint32(Capacity) << Failure::Undeliverable;
}

void tst_CAppDataHandler::readFailures()
{
    QFETCH(int, faultKind);
    QFETCH(int, command);
    QFETCH(quint32, count);
    QFETCH(CAppDataHandler::ReadFailure, reason);

    KeyboardRig rig;
    const KeyboardFault faults[] = {
        KeyboardFault::replyWithStatus(0), KeyboardFault::replyWithCode(0x77),
        KeyboardFault::oversizedPayload(0xFF), KeyboardFault::noReply(), KeyboardFault::unplug()};
    // Indexed by faultKind, in the order of the comment in readFailures_data.
    KeyboardFault aimed = faults[faultKind];
    rig.keyboard->addFault(aimed.onCommand(quint8(command)).times(1));

    ReadBuffer read;
    QVERIFY(!rig.handler.ReadFile(5, 0, read.bytes, read.count));
    QCOMPARE(rig.handler.LastReadFailure(), reason);
    QCOMPARE(read.count, count);
    // Once allocated, the buffer is the caller's, filled as far as the count says.
    QCOMPARE(read.bytes != nullptr, count > 0);
    if (read.bytes) {
        QCOMPARE(read.toByteArray(), rig.keyboard->languageFile(180).left(int(count)));
    }

    // The reason is the last read's: one that works clears it.
    if (rig.keyboard->isPlugged()) {
        ReadBuffer again;
        QVERIFY(rig.handler.ReadFile(5, 0, again.bytes, again.count, 28));
        QCOMPARE(rig.handler.LastReadFailure(), CAppDataHandler::ReadFailure::None);
    }
}

// Without an interface nothing is sent; the read says so apart from a keyboard that went.
void tst_CAppDataHandler::readWithoutInterfaceIsNotConnected()
{
    CAppDataHandler handler;
    ReadBuffer read;
    QVERIFY(!handler.ReadFile(5, 0, read.bytes, read.count, 28));
    QVERIFY(!read.bytes);
    QCOMPARE(handler.LastReadFailure(), CAppDataHandler::ReadFailure::NotConnected);
    // NotConnected is not counted as an unreachable keyboard.
    QVERIFY(!CAppDataHandler::IsKeyboardUnreachable(handler.LastReadFailure()));
}

void tst_CAppDataHandler::readAbort()
{
    KeyboardRig rig;
    // The abort is requested before the read. The read still fetches its first chunk, then stops
    // before any continuation, clears the request and keeps the chunk in the buffer.
    rig.handler.AbortTransfer();
    ReadBuffer read;
    QVERIFY(!rig.handler.ReadFile(5, 0, read.bytes, read.count));
    QCOMPARE(rig.handler.LastReadFailure(), CAppDataHandler::ReadFailure::Aborted);
    QCOMPARE(read.count, quint32(Capacity));
    QVERIFY(read.bytes);
    QVERIFY(!rig.handler.m_AbortRequested);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x22).size(), 0);

    ReadBuffer again;
    QVERIFY(rig.handler.ReadFile(5, 0, again.bytes, again.count));
    QCOMPARE(again.toByteArray(), rig.keyboard->languageFile(180));
}

void tst_CAppDataHandler::readRefusesLengthAboveLargestFile_data()
{
    QTest::addColumn<quint32>("length");
    // Both values exceed MaximumDeviceFileSize. The first is the smallest that does.
    QTest::newRow("one past the largest file") << MaximumDeviceFileSize + 1;
    QTest::newRow("0xFFFFFFF0") << 0xFFFFFFF0u;
}

// The header's length would size the buffer: a length no keyboard file can have is refused
// before anything is allocated or read further. A read of the header alone still works.
void tst_CAppDataHandler::readRefusesLengthAboveLargestFile()
{
    QFETCH(quint32, length);
    KeyboardRig rig;
    QByteArray image = rig.keyboard->languageFile(180);
    for (int i = 0; i < 4; ++i) {
        // The header's length field sits in bytes 8 to 11, low byte first.
        image[8 + i] = char((length >> (8 * i)) & 0xFF);
    }
    // Installed at language 180's index, which is slot 0 of the read below.
    rig.keyboard->firmware().setFile(5, language_id_t(180).GetFileIndex(), image);

    ReadBuffer read;
    QVERIFY(!rig.handler.ReadFile(5, 0, read.bytes, read.count));
    QVERIFY(!read.bytes);
    QCOMPARE(read.count, 0u);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x22).size(), 0);

    ReadBuffer header;
    QVERIFY(rig.handler.ReadFile(5, 0, header.bytes, header.count, 28));
    QCOMPARE(header.toByteArray(), image.left(28));
}

void tst_CAppDataHandler::uploadStoresImage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<int>("maximum");

    // Chunk sizes and progress maximum for each size. Two full chunks give a maximum of 3, 100
    // bytes give 2, and 40 bytes give 1.
    QTest::newRow("two full chunks") << 2 * Capacity << QList<int>{Capacity, Capacity} << 3;
    QTest::newRow("100 bytes") << 100 << QList<int>{Capacity, 100 - Capacity} << 2;
    QTest::newRow("under one chunk") << 40 << QList<int>{40} << 1;
}

void tst_CAppDataHandler::uploadStoresImage()
{
    QFETCH(int, size);
    QFETCH(QList<int>, chunks);
    QFETCH(int, maximum);

    KeyboardRig rig;
    const QByteArray image = KtfImageBuilder::languageFile(265).withBodySize(size - 28).build();
    QCOMPARE(image.size(), size);
    QSignalSpy maximums(&rig.handler, &CAppDataHandler::sig_ImageProgressSetMaximum);
    QSignalSpy steps(&rig.handler, &CAppDataHandler::sig_ImageProgressStep);
    QProgressBar bar;

    const quint8 index = language_id_t(265).GetFileIndex();
    QVERIFY(rig.handler.UploadFile(5, index, Bytes(image), quint32(image.size()), &bar));
    QCOMPARE(rig.keyboard->file(5, index), image);

    const QList<KeyboardReport> data = rig.keyboard->requestsWithCommand(0x25);
    // One more 0x25 than there are chunks: an empty 0x25 closes the upload.
    QCOMPARE(data.size(), chunks.size() + 1);
    QByteArray sent;
    for (int i = 0; i < chunks.size(); ++i) {
        QCOMPARE(int(data.at(i).payloadLength()), chunks.at(i));
        sent += data.at(i).payload();
    }
    QCOMPARE(sent, image);
    QCOMPARE(data.last().payloadLength(), quint8(0));
    // Like the read start, the upload start carries type and index in its payload bytes with a
    // length of 0.
    const KeyboardReport start = rig.keyboard->requestsWithCommand(0x23).first();
    QCOMPARE(start.payloadByte(0), quint8(5));
    QCOMPARE(start.payloadByte(1), index);
    QCOMPARE(start.payloadLength(), quint8(0));

    // The first maximum, 200, covers the preparation polls. The second covers the data.
    QCOMPARE(maximums.size(), 2);
    QCOMPARE(maximums.at(0).at(0).toULongLong(), 200ull);
    QCOMPARE(maximums.at(1).at(0).toULongLong(), quint64(maximum));
    QCOMPARE(bar.maximum(), maximum);
    QCOMPARE(bar.value(), chunks.size());
    // Two busy polls during the preparation, one step per chunk.
    QCOMPARE(steps.size(), 2 + chunks.size());
}

void tst_CAppDataHandler::uploadOfNoBytes()
{
    KeyboardRig rig;
    QSignalSpy maximums(&rig.handler, &CAppDataHandler::sig_ImageProgressSetMaximum);
    rig.handler.AbortTransfer(); // not looked at without data
    // The keyboard refuses to store an empty image; the exchange is what counts.
    QVERIFY(!rig.handler.UploadFile(2, 0, nullptr, 0));
    QCOMPARE(rig.keyboard->requestsWithCommand(0x23).size(), 1);
    QVERIFY(rig.keyboard->requestsWithCommand(0x24).size() >= 1);
    const QList<KeyboardReport> data = rig.keyboard->requestsWithCommand(0x25);
    QCOMPARE(data.size(), 1);
    QCOMPARE(data.first().payloadLength(), quint8(0));
    QCOMPARE(maximums.last().at(0).toULongLong(), 1ull);
}

void tst_CAppDataHandler::uploadWaitsWhileKeyboardPrepares()
{
    SimulatedKeyboardOptions options;
    // The keyboard reports busy for three polls and is ready on the fourth.
    options.prepareBusyPolls = 3;
    KeyboardRig rig(options);
    const QByteArray image = KtfImageBuilder::systemImage(2).build();
    QVERIFY(rig.handler.UploadFile(2, 0, Bytes(image), quint32(image.size())));
    const QList<KeyboardReport> polls = rig.keyboard->requestsWithCommand(0x24);
    QCOMPARE(polls.size(), 4);
    for (int i = 1; i < polls.size(); ++i) {
        // Polls are at least one retry pause (100 ms) apart. 95 allows for timer granularity.
        QVERIFY(polls.at(i).atMs() - polls.at(i - 1).atMs() >= 95);
    }
    QCOMPARE(rig.keyboard->file(2, 0), image);
}

void tst_CAppDataHandler::uploadRetriesRefusedStart()
{
    KeyboardRig rig;
    // The first start is refused. The second, after a pause, succeeds.
    rig.keyboard->addFault(KeyboardFault::refuseUploadStart().times(1));
    const QByteArray image = KtfImageBuilder::systemImage(5).build();
    QVERIFY(rig.handler.UploadFile(3, 0, Bytes(image), quint32(image.size())));
    const QList<KeyboardReport> starts = rig.keyboard->requestsWithCommand(0x23);
    QCOMPARE(starts.size(), 2);
    QVERIFY(starts.at(1).atMs() - starts.at(0).atMs() >= 95);
    QCOMPARE(rig.keyboard->file(3, 0), image);
}

void tst_CAppDataHandler::uploadGivesUpAfterThreeStarts()
{
    KeyboardRig rig;
    rig.keyboard->addFault(KeyboardFault::refuseUploadStart());
    const QByteArray image = KtfImageBuilder::systemImage(5).build();
    QVERIFY(!rig.handler.UploadFile(3, 0, Bytes(image), quint32(image.size())));
    // Every start is refused: the handler gives up after 3 attempts and never polls.
    QCOMPARE(rig.keyboard->requestsWithCommand(0x23).size(), 3);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x24).size(), 0);
}

void tst_CAppDataHandler::uploadStopsAtFailedChunk()
{
    KeyboardRig rig;
    // The second data chunk is refused. The upload stops there, without the closing empty chunk.
    rig.keyboard->addFault(KeyboardFault::replyWithStatus(0).onCommand(0x25).skipFirst(1).times(1));
    const QByteArray image = KtfImageBuilder::languageFile(180).withBodySize(300).build();
    QVERIFY(!rig.handler.UploadFile(5, 30, Bytes(image), quint32(image.size())));
    QCOMPARE(rig.keyboard->requestsWithCommand(0x25).size(), 2);
}

// A keyboard that never gets ready: polled 200 times, then the upload fails and the
// progress goes back to 0, on the bar and through the signal.
void tst_CAppDataHandler::uploadGivesUpAfter200PollsAndResetsProgress()
{
    KeyboardRig rig;
    // A pause of 0 keeps 200 polls from taking about 20 seconds.
    rig.handler.SetUploadRetryPause(0);
    rig.keyboard->addFault(KeyboardFault::replyWithStatus(0).onCommand(0x24));
    QSignalSpy values(&rig.handler, &CAppDataHandler::sig_ImageProgressSetValue);
    QSignalSpy steps(&rig.handler, &CAppDataHandler::sig_ImageProgressStep);
    QProgressBar bar;
    const QByteArray image = KtfImageBuilder::systemImage(2).build();
    QVERIFY(!rig.handler.UploadFile(2, 0, Bytes(image), quint32(image.size()), &bar));
    QCOMPARE(rig.keyboard->requestsWithCommand(0x24).size(), 200);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x25).size(), 0);
    // 199 steps for 200 polls. The failing last poll gives no step, and the progress is then set
    // back to 0.
    QCOMPARE(steps.size(), 199);
    QCOMPARE(bar.maximum(), 200);
    QCOMPARE(bar.value(), 0);
    QCOMPARE(values.last().at(0).toULongLong(), 0ull);
}

void tst_CAppDataHandler::uploadAbortStopsBeforeData()
{
    KeyboardRig rig;
    QProgressBar bar;
    // The abort is requested before the upload. Start and polls still happen, but no data is sent,
    // and the request is cleared so the next upload succeeds.
    rig.handler.AbortTransfer();
    const QByteArray image = KtfImageBuilder::languageFile(180).build();
    QVERIFY(!rig.handler.UploadFile(5, 30, Bytes(image), quint32(image.size()), &bar));
    QCOMPARE(rig.keyboard->requestsWithCommand(0x23).size(), 1);
    QVERIFY(rig.keyboard->requestsWithCommand(0x24).size() >= 1);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x25).size(), 0);
    QVERIFY(!rig.handler.m_AbortRequested);
    QVERIFY(rig.handler.UploadFile(5, 30, Bytes(image), quint32(image.size()), &bar));
}

void tst_CAppDataHandler::uploadFailsQuicklyWhenKeyboardIsPulled()
{
    KeyboardRig rig;
    // The keyboard is pulled at the third data chunk. The upload must fail in under 3000 ms
    // instead of waiting for time-outs.
    rig.keyboard->addFault(KeyboardFault::unplug().onCommand(0x25).skipFirst(2).times(1));
    const QByteArray image = KtfImageBuilder::languageFile(180).withBodySize(400).build();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!rig.handler.UploadFile(5, 30, Bytes(image), quint32(image.size())));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(rig.keyboard->requestsWithCommand(0x25).size(), 3);
    // Gone is gone: later commands fail before they write anything.
    const int requests = rig.keyboard->requestCount();
    QVERIFY(!rig.handler.GetSystemInfo());
    QCOMPARE(rig.keyboard->requestCount(), requests);
}

void tst_CAppDataHandler::deleteFile()
{
    KeyboardRig rig;
    const quint8 index = language_id_t(180).GetFileIndex();
    // A first delete gives 1 and empties the file. The request carries type, index and the third
    // byte, with a length of 0.
    QCOMPARE(rig.handler.DeleteFile(5, index, 0), 1);
    QVERIFY(rig.keyboard->file(5, index).isEmpty());
    const KeyboardReport request = rig.keyboard->requestsWithCommand(0x26).first();
    QCOMPARE(request.payloadByte(0), quint8(5));
    QCOMPARE(request.payloadByte(1), index);
    QCOMPARE(request.payloadByte(2), quint8(0));
    QCOMPARE(request.payloadLength(), quint8(0));

    // Deleting the same file again gives 2.
    QCOMPARE(rig.handler.DeleteFile(5, index, 0), 2);
    // The third parameter byte goes out as given.
    rig.handler.DeleteFile(5, index, 0x5C);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x26).last().payloadByte(2), quint8(0x5C));
    rig.keyboard->addFault(KeyboardFault::replyWithCode(0x25).onCommand(0x26).times(1));
    // A reply with the wrong command code gives 0.
    QCOMPARE(rig.handler.DeleteFile(5, language_id_t(200).GetFileIndex(), 0), 0);
}

QTEST_MAIN(tst_CAppDataHandler)
#include "tst_cappdatahandler.moc"
