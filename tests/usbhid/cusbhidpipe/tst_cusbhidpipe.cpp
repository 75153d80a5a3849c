#include "CUsbHidPipe.h"
#include "CUsbHidPipeDataHandler.h"
#include "CUsbHidReport.h"
#include "UsbHidResult.h"

#include "FakeSysfs.h"
#include "PlatformConfig.h"
#include "UsbHidTestFixture.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

using UsbHidTestFixture::NoDevInfo;
using UsbHidTestFixture::ReplugAtNode;
using UsbHidTestFixture::Spec;

const int DataBytes = 64;
const int ReportBytes = DataBytes + 1;

QByteArray Payload(int index)
{
    QByteArray data(DataBytes, '\0');
    data[0] = char(0xA5);
    data[1] = char(index & 0xFF);
    data[2] = char(index >> 8);
    return data;
}

// What the host reads for a payload of an unnumbered device: report id 0, then the data.
QByteArray AsRead(const QByteArray& payload)
{
    return QByteArray(1, '\0') + payload;
}

QByteArray Bytes(const CUsbHidReport& report)
{
    return QByteArray(reinterpret_cast<const char*>(report.GetBuffer()), report.GetSize());
}

// A device that keeps every output report and answers feature requests.
class RecordingDevice : public SimulatedHidDevice
{
public:
    ~RecordingDevice() override { stop(); }

    QList<QByteArray> outputs() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Outputs;
    }
    QByteArray feature() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Feature;
    }

protected:
    void handleOutputReport(const QByteArray& report) override
    {
        QMutexLocker lock(&m_Mutex);
        m_Outputs.append(report);
    }
    bool handleSetFeature(const QByteArray& report) override
    {
        QMutexLocker lock(&m_Mutex);
        m_Feature = report;
        return true;
    }
    bool handleGetFeature(QByteArray& report) override
    {
        for (int i = 1; i < report.size(); ++i)
            report[i] = char(0x40 + i);
        return true;
    }

private:
    mutable QMutex m_Mutex;
    QList<QByteArray> m_Outputs;
    QByteArray m_Feature;
};

bool HasOutputStartingWith(const QList<QByteArray>& outputs, char firstDataByte)
{
    for (const QByteArray& output : outputs) {
        if (output.size() > 1 && output.at(1) == firstDataByte)
            return true;
    }
    return false;
}

// Keeps a copy of every report, as the device protocol's handler does, and the thread it ran on.
class CollectingHandler : public CUsbHidPipeDataHandler
{
public:
    bool HandleReport(CUsbHidReport* report) override
    {
        QMutexLocker lock(&m_Mutex);
        m_Reports.append(Bytes(*report));
        m_Threads.append(QThread::currentThread());
        return true;
    }
    int count() const
    {
        QMutexLocker lock(&m_Mutex);
        return int(m_Reports.size());
    }
    QList<QByteArray> reports() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Reports;
    }
    QList<QThread*> threads() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Threads;
    }
    void clear()
    {
        QMutexLocker lock(&m_Mutex);
        m_Reports.clear();
        m_Threads.clear();
    }

private:
    mutable QMutex m_Mutex;
    QList<QByteArray> m_Reports;
    QList<QThread*> m_Threads;
};

// A pipe that shows its handle values, which the platform hands out again once closed.
class PeekingPipe : public CUsbHidPipe
{
public:
    QList<HANDLE> Handles() const { return {m_SyncHandle, m_ReadHandle, m_WriteHandle}; }
};

bool SameValues(QList<HANDLE> a, QList<HANDLE> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

RecordingDevice* AddRecordingDevice(FakeSysfs& sysfs, int featureBytes = 0)
{
    return sysfs.addInterface<RecordingDevice>(
        sysfs.addUsbDevice({}),
        Spec(FakeSysfs::vendorDescriptor(DataBytes, DataBytes, featureBytes), "Kordalis IO"));
}

// One keyboard-like interface with 64 data bytes each way and an opened pipe on it.
struct OpenedPipe
{
    OpenedPipe(int featureBytes = 0)
    {
        device = AddRecordingDevice(sysfs, featureBytes);
        path = device->nodePath().toLatin1();
        opened = pipe.Open(path.constData(), NoDevInfo());
    }

    FakeSysfs sysfs;
    RecordingDevice* device = nullptr;
    QByteArray path;
    PeekingPipe pipe;
    int opened = -1;
};

// A pipe that lets the test reach the read loop's handle, to make the loop's pending read fail
// while the device stays.
class ReadHandlePipe : public CUsbHidPipe
{
public:
    HANDLE ReadHandle() const { return m_ReadHandle; }
};

// Makes the read loop's pending read fail while the device stays, by cancelling it from another
// thread as CancelIoEx may. False when no read of the loop came to be pending.
bool FailPendingLoopRead(const ReadHandlePipe& pipe)
{
    return QTest::qWaitFor([&pipe] { return CancelIoEx(pipe.ReadHandle(), nullptr) != FALSE; });
}

// Makes the read loop's next ReadFileEx fail at once, once the failure asked for before has come.
bool RefuseNextLoopRead()
{
    if (!QTest::qWaitFor([] { return Platform::ReadFileExFailuresToCome() == 0; }))
        return false;
    Platform::FailNextReadFileEx(1, ERROR_NOT_ENOUGH_MEMORY);
    return true;
}

// Runs an action on a thread of its own once the caller has started a blocking transfer.
class Later
{
public:
    template <class Action>
    explicit Later(Action action)
        : m_Thread([action] {
              QThread::msleep(50);
              action();
          })
    {}
    ~Later() { m_Thread.join(); }

private:
    std::thread m_Thread;
};

} // namespace

class TestCUsbHidPipe : public QObject
{
    Q_OBJECT

private slots:
    void transfersOnClosedPipeFail_data();
    void transfersOnClosedPipeFail();
    void initReportsSizeFromCaps();
    void writeReachesTheDevice();
    void writeNobodyTakesTimesOut();
    void writeDuringUnplugFails();
    void writeAfterUnplugFails();
    void writeOfShortReportIsRefused();
    void readReturnsOneReport();
    void readWithoutReportTimesOut();
    void readDuringUnplugClosesTheInterface();
    void writeDirectAndFeatures();
    void refusedFeatures();
    void startReadingRefusals();
    void readThreadDeliversInOrderOnItsOwnThread();
    void readThreadStartsAndStopsManyTimes();
    void stopReadingAfterUnplugEndsTheThread();
    void closeUnderRunningLoopLeavesNoHandle();
    void reopenUnderStoppedLoopResumesAfterRestart();
    void handleValuesReusedAfterCloseUnderRunningLoop();
    void handlerMayGoAfterReadingStopped();
    void deletingThePipeStopsReading();
    void readThreadRetriesAFailedRead_data();
    void readThreadRetriesAFailedRead();
};

void TestCUsbHidPipe::transfersOnClosedPipeFail_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("Read") << 0;
    QTest::newRow("Write") << 1;
    QTest::newRow("WriteDirect") << 2;
    QTest::newRow("SetFeature") << 3;
    QTest::newRow("GetFeature") << 4;
}

void TestCUsbHidPipe::transfersOnClosedPipeFail()
{
    QFETCH(int, operation);
    CUsbHidPipe pipe;
    CUsbHidReport report(64);
    int result = -1;
    switch (operation) {
    case 0:
        result = pipe.Read(&report, 10);
        break;
    case 1:
        result = pipe.Write(&report, 10);
        break;
    case 2:
        result = pipe.WriteDirect(&report);
        break;
    case 3:
        result = pipe.SetFeature(&report);
        break;
    default:
        result = pipe.GetFeature(&report);
        break;
    }
    QCOMPARE(result, int(USBHID_ERROR_NOT_OPEN));
}

void TestCUsbHidPipe::initReportsSizeFromCaps()
{
    OpenedPipe fixture(8);
    QCOMPARE(fixture.opened, int(USBHID_OK));
    QCOMPARE(int(fixture.pipe.InitOutputReport(nullptr)), ReportBytes);
    QCOMPARE(int(fixture.pipe.InitFeatureReport(nullptr)), 9);
    CUsbHidReport report;
    QCOMPARE(int(fixture.pipe.InitInputReport(&report)), ReportBytes);
    QCOMPARE(int(report.GetSize()), ReportBytes);
    QCOMPARE(int(fixture.pipe.InitFeatureReport(&report)), 9);
    QCOMPARE(int(report.GetSize()), 9);
}

void TestCUsbHidPipe::writeReachesTheDevice()
{
    OpenedPipe fixture;
    QCOMPARE(fixture.opened, int(USBHID_OK));
    CUsbHidReport report;
    fixture.pipe.InitOutputReport(&report);
    memcpy(report.GetData(), Payload(1).constData(), DataBytes);

    QCOMPARE(fixture.pipe.Write(&report, 200), int(USBHID_OK));
    QTRY_COMPARE(fixture.device->outputs().size(), 1);
    QCOMPARE(fixture.device->outputs().first(), AsRead(Payload(1)));
}

void TestCUsbHidPipe::writeNobodyTakesTimesOut()
{
    OpenedPipe fixture;
    fixture.device->setAcceptingOutput(false);
    // The report goes away as soon as the write returns: the cancelled request must be done.
    auto* report = new CUsbHidReport;
    fixture.pipe.InitOutputReport(report);
    QCOMPARE(fixture.pipe.Write(report, 50), int(USBHID_ERROR_WRITE_TIMEOUT));
    delete report;

    fixture.device->setAcceptingOutput(true);
    CUsbHidReport next;
    fixture.pipe.InitOutputReport(&next);
    next.GetData()[0] = 2;
    QCOMPARE(fixture.pipe.Write(&next, 1000), int(USBHID_OK));
    // The timed-out report may or may not have reached the device before the cancel; the next
    // one does.
    QTRY_VERIFY(HasOutputStartingWith(fixture.device->outputs(), 2));
}

// A write that is pending when the keyboard goes is a failure, not a success.
void TestCUsbHidPipe::writeDuringUnplugFails()
{
    OpenedPipe fixture;
    fixture.device->setAcceptingOutput(false);
    CUsbHidReport report;
    fixture.pipe.InitOutputReport(&report);
    QElapsedTimer timer;
    timer.start();
    int result = -1;
    {
        RecordingDevice* device = fixture.device;
        Later unplug([device] { device->unplug(); });
        result = fixture.pipe.Write(&report, 10000);
    }
    QCOMPARE(result, int(USBHID_ERROR_SEND_FAILED));
    QVERIFY(timer.elapsed() < 5000);
}

void TestCUsbHidPipe::writeAfterUnplugFails()
{
    OpenedPipe fixture;
    fixture.device->unplug();
    CUsbHidReport report;
    fixture.pipe.InitOutputReport(&report);
    QCOMPARE(fixture.pipe.Write(&report, 200), int(USBHID_ERROR_SEND_FAILED));
}

// A report smaller than the interface's output length would be read past its end.
void TestCUsbHidPipe::writeOfShortReportIsRefused()
{
    OpenedPipe fixture;
    CUsbHidReport report(8);
    QCOMPARE(fixture.pipe.Write(&report, 200), int(USBHID_ERROR_SEND_FAILED));
    QCOMPARE(fixture.pipe.WriteDirect(&report), int(USBHID_ERROR_SEND_FAILED));
    QCOMPARE(fixture.pipe.Write(nullptr, 200), int(USBHID_ERROR_SEND_FAILED));
    CUsbHidReport input(8);
    QCOMPARE(fixture.pipe.Read(&input, 50), int(USBHID_ERROR_WAIT_FAILED));
    QCOMPARE(fixture.device->outputReportCount(), 0);
}

void TestCUsbHidPipe::readReturnsOneReport()
{
    OpenedPipe fixture;
    fixture.device->sendInputReport(Payload(7));
    fixture.device->sendInputReport(Payload(8));
    CUsbHidReport report;
    fixture.pipe.InitInputReport(&report);
    QCOMPARE(fixture.pipe.Read(&report, 2000), int(USBHID_OK));
    QCOMPARE(Bytes(report), AsRead(Payload(7)));
    QCOMPARE(fixture.pipe.Read(&report, 2000), int(USBHID_OK));
    QCOMPARE(Bytes(report), AsRead(Payload(8)));
}

void TestCUsbHidPipe::readWithoutReportTimesOut()
{
    OpenedPipe fixture;
    auto* report = new CUsbHidReport;
    fixture.pipe.InitInputReport(report);
    QCOMPARE(fixture.pipe.Read(report, 30), int(USBHID_ERROR_READ_TIMEOUT));
    delete report;
    // A report that comes after the time-out is not lost to the cancelled request.
    fixture.device->sendInputReport(Payload(3));
    CUsbHidReport next;
    fixture.pipe.InitInputReport(&next);
    QCOMPARE(fixture.pipe.Read(&next, 2000), int(USBHID_OK));
    QCOMPARE(Bytes(next), AsRead(Payload(3)));
}

void TestCUsbHidPipe::readDuringUnplugClosesTheInterface()
{
    OpenedPipe fixture;
    CUsbHidReport report;
    fixture.pipe.InitInputReport(&report);
    int result = -1;
    {
        RecordingDevice* device = fixture.device;
        Later unplug([device] { device->unplug(); });
        result = fixture.pipe.Read(&report, 10000);
    }
    QCOMPARE(result, int(USBHID_DEVICE_GONE));
    QVERIFY(!fixture.pipe.IsOpen());
    QTRY_COMPARE(fixture.device->openHandleCount(), 0);
    QCOMPARE(fixture.pipe.Read(&report, 10), int(USBHID_ERROR_NOT_OPEN));
}

void TestCUsbHidPipe::writeDirectAndFeatures()
{
    OpenedPipe fixture(8);
    CUsbHidReport report;
    fixture.pipe.InitOutputReport(&report);
    report.GetData()[0] = 0x11;
    QCOMPARE(fixture.pipe.WriteDirect(&report), int(USBHID_OK));
    QTRY_COMPARE(fixture.device->outputs().size(), 1);
    QCOMPARE(fixture.device->outputs().first().at(1), char(0x11));

    CUsbHidReport feature;
    fixture.pipe.InitFeatureReport(&feature);
    feature.GetData()[0] = 0x22;
    QCOMPARE(fixture.pipe.SetFeature(&feature), int(USBHID_OK));
    QCOMPARE(fixture.device->feature().size(), 9);
    QCOMPARE(fixture.device->feature().at(1), char(0x22));

    CUsbHidReport answer;
    fixture.pipe.InitFeatureReport(&answer);
    QCOMPARE(fixture.pipe.GetFeature(&answer), int(USBHID_OK));
    QCOMPARE(answer.GetReportId(), quint8(0));
    QCOMPARE(int(answer.GetData()[7]), 0x48);
}

void TestCUsbHidPipe::refusedFeatures()
{
    FakeSysfs sysfs;
    auto* device = sysfs.addInterface(sysfs.addUsbDevice({}),
                                      Spec(FakeSysfs::vendorDescriptor(DataBytes, DataBytes, 8)));
    const QByteArray path = device->nodePath().toLatin1();
    CUsbHidPipe pipe;
    QCOMPARE(pipe.Open(path.constData(), NoDevInfo()), int(USBHID_OK));
    CUsbHidReport feature;
    pipe.InitFeatureReport(&feature);
    QCOMPARE(pipe.SetFeature(&feature), int(USBHID_ERROR_SEND_FAILED));
    QCOMPARE(pipe.GetFeature(&feature), int(USBHID_ERROR_GET_FEATURE_FAILED));
}

void TestCUsbHidPipe::startReadingRefusals()
{
    OpenedPipe fixture;
    CollectingHandler first;
    CollectingHandler second;
    QVERIFY(!fixture.pipe.StartReading(nullptr));
    QVERIFY(!first.Attach()); // no pipe set yet
    first.SetPipe(&fixture.pipe);
    QVERIFY(first.Attach());
    QVERIFY(!fixture.pipe.StartReading(&second));

    // The running thread keeps its handler.
    fixture.device->sendInputReport(Payload(1));
    QTRY_COMPARE(first.count(), 1);
    QCOMPARE(second.count(), 0);

    fixture.pipe.StopReading();
    QVERIFY(!fixture.pipe.IsReading());
    QCOMPARE(first.GetPipe(), static_cast<CUsbHidPipe*>(nullptr));
}

void TestCUsbHidPipe::readThreadDeliversInOrderOnItsOwnThread()
{
    OpenedPipe fixture;
    CollectingHandler handler;
    handler.SetPipe(&fixture.pipe);
    QVERIFY(handler.Attach());
    const int count = 50;
    for (int i = 0; i < count; ++i)
        fixture.device->sendInputReport(Payload(i));
    QTRY_COMPARE(handler.count(), count);
    const QList<QByteArray> reports = handler.reports();
    for (int i = 0; i < count; ++i)
        QCOMPARE(reports.at(i), AsRead(Payload(i)));
    const QList<QThread*> threads = handler.threads();
    QVERIFY(threads.first() != QThread::currentThread());
    QCOMPARE(threads.count(threads.first()), count);
    fixture.pipe.StopReading();
}

// Reports keep flowing while the thread is stopped and started, so stops meet pending reads
// and reads that are completing.
void TestCUsbHidPipe::readThreadStartsAndStopsManyTimes()
{
    OpenedPipe fixture;
    CollectingHandler handler;
    for (int round = 0; round < 40; ++round) {
        handler.clear();
        handler.SetPipe(&fixture.pipe);
        QVERIFY(handler.Attach());
        fixture.device->sendInputReport(Payload(round));
        QTRY_COMPARE(handler.count(), 1);
        QCOMPARE(handler.reports().first(), AsRead(Payload(round)));
        fixture.device->sendInputReport(Payload(1000 + round));
        fixture.pipe.StopReading();
        QVERIFY(!fixture.pipe.IsReading());
        QCOMPARE(handler.GetPipe(), static_cast<CUsbHidPipe*>(nullptr));
        // Drain what a stopped loop left unread, so the next round starts clean.
        CUsbHidReport drain;
        fixture.pipe.InitInputReport(&drain);
        while (fixture.pipe.Read(&drain, 20) == USBHID_OK) {
        }
    }
    QTRY_COMPARE(fixture.device->openHandleCount(), 3);
}

void TestCUsbHidPipe::stopReadingAfterUnplugEndsTheThread()
{
    OpenedPipe fixture;
    CollectingHandler handler;
    handler.SetPipe(&fixture.pipe);
    QVERIFY(handler.Attach());
    fixture.device->sendInputReport(Payload(1));
    QTRY_COMPARE(handler.count(), 1);
    fixture.device->unplug();
    fixture.pipe.StopReading();
    QVERIFY(!fixture.pipe.IsReading());
    QCOMPARE(handler.count(), 1);
}

// Close while the loop reads: the loop stops reading, delivers nothing more, and the handle it
// read with is closed once it ends; none is left open and none is closed twice.
void TestCUsbHidPipe::closeUnderRunningLoopLeavesNoHandle()
{
    OpenedPipe fixture;
    CollectingHandler handler;
    handler.SetPipe(&fixture.pipe);
    QVERIFY(handler.Attach());
    fixture.device->sendInputReport(Payload(1));
    QTRY_COMPARE(handler.count(), 1);

    QCOMPARE(fixture.pipe.Close(), int(USBHID_OK));
    QVERIFY(fixture.pipe.IsReading());
    fixture.device->sendInputReport(Payload(2));
    // The loop gives its handle up as soon as it sees the close.
    QTRY_COMPARE(fixture.device->openHandleCount(), 0);
    QCOMPARE(handler.count(), 1);

    fixture.pipe.StopReading();
    QTRY_COMPARE(fixture.device->openHandleCount(), 0);
    QCOMPARE(handler.count(), 1);
}

void TestCUsbHidPipe::reopenUnderStoppedLoopResumesAfterRestart()
{
    OpenedPipe fixture;
    CollectingHandler handler;
    handler.SetPipe(&fixture.pipe);
    QVERIFY(handler.Attach());
    const QString node = fixture.device->nodePath();
    const QList<HANDLE> oldHandles = fixture.pipe.Handles();
    fixture.device->unplug();
    QCOMPARE(fixture.pipe.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE), int(USBHID_DEVICE_GONE));
    // The loop gives up the old node's handle, so the device can come back under the same node.
    QTRY_COMPARE(fixture.device->openHandleCount(), 0);
    QTRY_VERIFY(ReplugAtNode(fixture.device, node));
    QCOMPARE(fixture.pipe.OnDeviceChange(DBT_DEVICEARRIVAL), int(USBHID_DEVICE_REOPENED));
    // The platform hands the closed values out again, the loop's old read handle among them.
    QVERIFY(SameValues(fixture.pipe.Handles(), oldHandles));

    // The running loop read from the old handle; it does not resume on the new one.
    fixture.device->sendInputReport(Payload(1));
    CUsbHidReport report;
    fixture.pipe.InitInputReport(&report);
    QCOMPARE(fixture.pipe.Read(&report, 2000), int(USBHID_OK));
    QCOMPARE(handler.count(), 0);

    fixture.pipe.StopReading();
    QTRY_COMPARE(fixture.device->openHandleCount(), 3);
    handler.SetPipe(&fixture.pipe);
    QVERIFY(handler.Attach());
    fixture.device->sendInputReport(Payload(2));
    QTRY_COMPARE(handler.count(), 1);
    QCOMPARE(handler.reports().first(), AsRead(Payload(2)));
    fixture.pipe.StopReading();
}

// The values a pipe closed under its running loop go to the next pipe opened; stopping the
// old loop later must leave the new pipe's handles alone.
void TestCUsbHidPipe::handleValuesReusedAfterCloseUnderRunningLoop()
{
    OpenedPipe first;
    RecordingDevice* secondDevice = AddRecordingDevice(first.sysfs);
    CollectingHandler firstHandler;
    firstHandler.SetPipe(&first.pipe);
    QVERIFY(firstHandler.Attach());
    const QList<HANDLE> firstHandles = first.pipe.Handles();
    PeekingPipe second; // its events made now, so that its handles take the values closed next
    QCOMPARE(first.pipe.Close(), int(USBHID_OK));
    QTRY_COMPARE(first.device->openHandleCount(), 0);

    const QByteArray secondPath = secondDevice->nodePath().toLatin1();
    QCOMPARE(second.Open(secondPath.constData(), NoDevInfo()), int(USBHID_OK));
    QVERIFY(SameValues(second.Handles(), firstHandles));
    CollectingHandler secondHandler;
    secondHandler.SetPipe(&second);
    QVERIFY(secondHandler.Attach());
    first.pipe.StopReading();

    QTRY_COMPARE(secondDevice->openHandleCount(), 3);
    secondDevice->sendInputReport(Payload(7));
    QTRY_COMPARE(secondHandler.count(), 1);
    QCOMPARE(secondHandler.reports().first(), AsRead(Payload(7)));
    CUsbHidReport report;
    second.InitOutputReport(&report);
    memcpy(report.GetData(), Payload(8).constData(), DataBytes);
    QCOMPARE(second.Write(&report, 2000), int(USBHID_OK));
    QCOMPARE(second.WriteDirect(&report), int(USBHID_OK));
    QTRY_COMPARE(secondDevice->outputs().size(), 2);
    QCOMPARE(firstHandler.count(), 0);
    second.StopReading();
}

void TestCUsbHidPipe::handlerMayGoAfterReadingStopped()
{
    OpenedPipe fixture;
    {
        CollectingHandler handler;
        handler.SetPipe(&fixture.pipe);
        QVERIFY(handler.Attach());
        fixture.pipe.StopReading();
    }
    // A later stop, or the pipe's destruction, must not reach the destroyed handler.
    fixture.pipe.StopReading();
    QVERIFY(!fixture.pipe.IsReading());
}

void TestCUsbHidPipe::deletingThePipeStopsReading()
{
    FakeSysfs sysfs;
    auto* device = sysfs.addInterface<RecordingDevice>(
        sysfs.addUsbDevice({}), Spec(FakeSysfs::vendorDescriptor(DataBytes, DataBytes)));
    const QByteArray path = device->nodePath().toLatin1();
    CollectingHandler handler;
    auto* pipe = new CUsbHidPipe;
    QCOMPARE(pipe->Open(path.constData(), NoDevInfo()), int(USBHID_OK));
    handler.SetPipe(pipe);
    QVERIFY(handler.Attach());
    for (int i = 0; i < 10; ++i)
        device->sendInputReport(Payload(i));
    delete pipe;
    QCOMPARE(handler.GetPipe(), static_cast<CUsbHidPipe*>(nullptr));
    QTRY_COMPARE(device->openHandleCount(), 0);
}

void TestCUsbHidPipe::readThreadRetriesAFailedRead_data()
{
    QTest::addColumn<bool>("refusedAtOnce");
    // The pending read completes with an error.
    QTest::newRow("pending read fails") << false;
    // ReadFileEx itself fails: no completion follows, and the loop tries again after a pause.
    QTest::newRow("ReadFileEx fails at once") << true;
}

// A read that fails while the device is still there is tried again; input goes on instead of
// ending for good.
void TestCUsbHidPipe::readThreadRetriesAFailedRead()
{
    QFETCH(bool, refusedAtOnce);
    const auto noMoreRefusals = qScopeGuard([] { Platform::FailNextReadFileEx(0, 0); });
    FakeSysfs sysfs;
    auto* device = sysfs.addInterface<RecordingDevice>(
        sysfs.addUsbDevice({}), Spec(FakeSysfs::vendorDescriptor(DataBytes, DataBytes)));
    const QByteArray path = device->nodePath().toLatin1();
    ReadHandlePipe pipe;
    QCOMPARE(pipe.Open(path.constData(), NoDevInfo()), int(USBHID_OK));
    CollectingHandler handler;
    handler.SetPipe(&pipe);
    QVERIFY(handler.Attach());
    device->sendInputReport(Payload(1));
    QTRY_COMPARE(handler.count(), 1);

    for (int failed = 1; failed <= 3; ++failed) {
        QVERIFY(refusedAtOnce ? RefuseNextLoopRead() : FailPendingLoopRead(pipe));
        device->sendInputReport(Payload(1 + failed));
        QTRY_COMPARE(handler.count(), 1 + failed);
    }
    // A refusal may come after the report sent with it, which a read issued before took; only
    // a read after the last failure takes this one.
    device->sendInputReport(Payload(5));
    QTRY_COMPARE(handler.count(), 5);
    QCOMPARE(handler.reports().last(), AsRead(Payload(5)));
    QCOMPARE(Platform::ReadFileExFailuresToCome(), 0);
    pipe.StopReading();
    QVERIFY(!pipe.IsReading());
}

QTEST_GUILESS_MAIN(TestCUsbHidPipe)
#include "tst_cusbhidpipe.moc"
