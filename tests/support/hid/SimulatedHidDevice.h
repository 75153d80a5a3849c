#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class FakeSysfs;

// One simulated HID interface behind a fixture device node. The device runs on a thread of
// its own; the virtual hooks are called there, one at a time. Subclasses override the hooks to
// model a device (the default device takes every output report and refuses feature reports).
//
// A subclass whose hooks use its own members calls stop() first thing in its destructor, so
// that no hook runs while the object is half destroyed. FakeSysfs stops every device it owns
// before deleting it.
class SimulatedHidDevice
{
public:
    SimulatedHidDevice();
    virtual ~SimulatedHidDevice();

    SimulatedHidDevice(const SimulatedHidDevice&) = delete;
    SimulatedHidDevice& operator=(const SimulatedHidDevice&) = delete;

    // Queues one input report for every handle opened for reading, as hidraw's read() returns
    // it (no report-id byte on a device without numbered reports). A reader that has 64
    // reports waiting does not get it. Dropped while unplugged. Without latency the report is
    // in the readers' queues when this returns.
    void sendInputReport(const QByteArray& report);
    // Delay of each report, each way: input reports reach the readers, and output reports are
    // taken, that many milliseconds later. 0 by default.
    void setLatency(int milliseconds);
    // false: output reports stay untaken (a stalled interrupt-OUT endpoint), so the host's
    // write stays pending. Taking them again resumes with the oldest.
    void setAcceptingOutput(bool accepting);
    // The device node and its sysfs entries vanish. Open handles see the device gone: reads end
    // with ERROR_DEVICE_NOT_CONNECTED once the reports already queued are read, writes fail.
    // Works from any thread, also from inside a hook.
    void unplug();
    // The device comes back, with the hidraw number the kernel would give it (a new one while
    // handles of the old node are still open).
    void replug();
    bool isPlugged() const;
    // Handles the host holds on this device's nodes, including those of a node that has gone.
    int openHandleCount() const;
    // Reports the fullest reader's queue still has room for (64 with no reader). Readers
    // acknowledge what they took a few reports at a time and on their own thread, so the room
    // a reader has already made can show here a little later.
    int inputRoom() const;
    // Output reports taken so far (also those the default hook discards).
    int outputReportCount() const;
    // "<devroot>/hidrawN" while plugged, empty otherwise.
    QString nodePath() const;
    // N of hidrawN while plugged, -1 otherwise.
    int hidrawNumber() const;

    // Ends the device thread: no hook is called after it returns. Idempotent.
    void stop();

protected:
    // Every output report the host writes, report id first, as hidraw's write() takes it.
    virtual void handleOutputReport(const QByteArray& report);
    // A set-feature request, report id first. Return false to refuse it. Default: refuse.
    virtual bool handleSetFeature(const QByteArray& report);
    // A get-feature request: report holds the requested report id in byte 0 and has the
    // length the host asked for; fill in the data. Return false to refuse. Default: refuse.
    virtual bool handleGetFeature(QByteArray& report);

private:
    friend class FakeSysfs;
    class Private;
    std::unique_ptr<Private> d;
};
