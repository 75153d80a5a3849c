#pragma once

#include "DelayedTaskQueue.h"
#include "KeyboardFault.h"
#include "KeyboardFirmware.h"
#include "KeyboardReport.h"
#include "SimulatedKeyboardOptions.h"

#include "FakeSysfs.h"
#include "SimulatedHidDevice.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <atomic>

// A Kordalis ZORBEL on a fixture sysfs tree: a USB device whose HID interface with the
// interface string "Kordalis IO" (64 data bytes each way, 65-byte reports with the report
// id) is served by the firmware model. Tests reach it only as the updater does, through
// the platform layer, and inspect it through this object.
//
//   FakeSysfs sysfs;
//   SimulatedKeyboardOptions options;            // serial 2013-05-00123, languages 180, 200
//   options.installedLanguages = {180, 200, 265};
//   SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs, options);
//   keyboard->addFault(KeyboardFault::noReply().onCommand(0x22).times(1));
//   ... run the code under test ...
//   QCOMPARE(keyboard->requestsWithCommand(0x25).size(), 4);
//   QCOMPARE(keyboard->languageFile(200), expectedImage);
//
// The tree owns the keyboard. Every operation may be called from the test thread while
// the device thread serves the host. Replies go out as soon as the request is taken,
// except where the latency setting or an injected late reply delays them; delayed reports
// are sent from a timer thread, never by sleeping. unplug() and replug() (inherited) keep
// the flash contents and settings; replug() through this class also drops any read or
// upload that was under way, as a power cycle does.
class SimulatedKeyboard : public SimulatedHidDevice
{
public:
    static constexpr quint8 EventReportCode = 0xE0;
    static constexpr quint8 ChordReportCode = 0xE1;
    static constexpr quint8 DebugReportCode = 0xEF;
    static constexpr quint8 VideoReportCode = 0xF0;
    static constexpr quint8 HeartbeatEventType = 1;

    // Adds the keyboard's USB device to the tree (interface 0 a boot keyboard when the
    // options ask for it, then the protocol interface) and returns the protocol interface.
    static SimulatedKeyboard*
    plugInto(FakeSysfs& sysfs,
             const SimulatedKeyboardOptions& options = SimulatedKeyboardOptions());
    // The report descriptor of the protocol interface: vendor page, unnumbered reports of
    // dataSize bytes each way.
    static QByteArray reportDescriptor(int dataSize = KeyboardReport::DefaultDataSize);

    explicit SimulatedKeyboard(
        const SimulatedKeyboardOptions& options = SimulatedKeyboardOptions());
    ~SimulatedKeyboard() override;

    // The model behind the node: files, settings, logs, faults and behaviour switches.
    KeyboardFirmware& firmware() { return m_firmware; }
    const KeyboardFirmware& firmware() const { return m_firmware; }
    // USB device number in the tree (for FakeSysfs::usbDevicePath); -1 when made by hand.
    int usbDevice() const { return m_usbDevice; }
    // The boot-keyboard interface beside this one; null without it or when made by hand.
    SimulatedHidDevice* bootKeyboard() const { return m_bootKeyboard; }

    void addFault(const KeyboardFault& fault) { m_firmware.addFault(fault); }
    void clearFaults() { m_firmware.clearFaults(); }
    QList<KeyboardReport> requests() const { return m_firmware.requests(); }
    QList<KeyboardReport> requestsWithCommand(quint8 command) const;
    int requestCount() const { return m_firmware.requestCount(); }
    QList<KeyboardReport> sentReports() const { return m_firmware.sentReports(); }
    QByteArray file(quint8 type, quint8 index) const { return m_firmware.file(type, index); }
    QByteArray languageFile(quint16 languageId) const;
    QList<quint16> installedLanguageIds() const { return m_firmware.installedLanguageIds(); }
    quint16 settingValue(int setting) const { return m_firmware.settingValue(setting); }

    // Comes back as after a power cycle: files and settings stay; transfers and replies
    // still delayed are dropped.
    void replug();

    // Heartbeat events (type 1) every intervalMs; 0 stops them.
    void setHeartbeatInterval(int intervalMs);
    // One 0xE0 report with the given events (type, value).
    void sendEvents(const QList<QPair<quint8, quint16>>& events);
    void sendEvent(quint8 type, quint16 value) { sendEvents({qMakePair(type, value)}); }
    void sendChord(const QByteArray& payload) { sendUnsolicited(ChordReportCode, payload); }
    void sendDebug(const QByteArray& payload) { sendUnsolicited(DebugReportCode, payload); }
    void sendVideo(const QByteArray& payload) { sendUnsolicited(VideoReportCode, payload); }
    // Any report data as it is (cut or zero-filled to the report size), e.g. a malformed one.
    void sendRawReport(const QByteArray& data);
    // count copies of a report at once, as a misbehaving keyboard might.
    void sendFlood(int count, const QByteArray& data);

protected:
    void handleOutputReport(const QByteArray& report) override;

private:
    void sendUnsolicited(quint8 code, const QByteArray& payload);
    void sendNow(const QByteArray& data);
    void sendAll(const QList<QByteArray>& reports);
    QByteArray fitted(const QByteArray& data) const;

    KeyboardFirmware m_firmware;
    int m_usbDevice = -1;
    SimulatedHidDevice* m_bootKeyboard = nullptr;
    std::atomic<DelayedTaskQueue::TaskId> m_heartbeat{0};
    // Counts replugs, so that a reply delayed past a power cycle is never sent.
    std::atomic<int> m_powerCycles{0};
    // Last member: its thread must end before the members its tasks use go.
    DelayedTaskQueue m_timers;
};
