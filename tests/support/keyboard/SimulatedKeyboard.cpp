/*
 * Connects the firmware model to a simulated HID interface in the fake sysfs tree. plugInto adds
 * the USB device, then an optional boot-keyboard interface, then the protocol interface built from
 * the options. Each output report the host writes goes through the firmware. The response is then
 * sent at once, sent later through the timer queue, or turned into an unplug. Every report leaving
 * the keyboard passes through sendNow, which drops it while unplugged and otherwise logs it in the
 * firmware. m_powerCycles is shared between replug and the delayed tasks, so a reply delayed past
 * a replug is discarded.
 */
#include "SimulatedKeyboard.h"

#include "KeyboardFlash.h"

namespace {

FakeSysfs::UsbDeviceSpec usbDeviceSpec(const SimulatedKeyboardOptions& options)
{
    FakeSysfs::UsbDeviceSpec spec;
    spec.vendorId = options.vendorId;
    spec.productId = options.productId;
    spec.bcdDevice = options.releaseNumber;
    spec.manufacturer = options.manufacturer;
    spec.product = options.product;
    spec.serial = options.usbSerialNumber;
    return spec;
}

} // namespace

SimulatedKeyboard* SimulatedKeyboard::plugInto(FakeSysfs& sysfs,
                                               const SimulatedKeyboardOptions& options)
{
    const int usbDevice = sysfs.addUsbDevice(usbDeviceSpec(options));
    SimulatedHidDevice* bootKeyboard = nullptr;
    // The boot interface is added first, so it becomes interface 0. Subclass 1 and protocol 1 are
    // the USB HID boot-keyboard codes.
    if (options.bootKeyboardInterface) {
        FakeSysfs::InterfaceSpec boot;
        boot.reportDescriptor = FakeSysfs::bootKeyboardDescriptor();
        boot.string = options.bootKeyboardString;
        boot.stringIndex = options.bootKeyboardStringIndex;
        boot.interfaceSubClass = 1;
        boot.interfaceProtocol = 1;
        bootKeyboard = sysfs.addInterface(usbDevice, boot);
    }
    FakeSysfs::InterfaceSpec protocol;
    protocol.reportDescriptor = reportDescriptor(options.reportDataSize);
    protocol.string = options.interfaceString;
    protocol.stringIndex = options.interfaceStringIndex;
    SimulatedKeyboard* keyboard =
        sysfs.addInterface<SimulatedKeyboard>(usbDevice, protocol, options);
    // addInterface constructs the keyboard from the options alone, so these two fields are filled
    // in afterwards. A keyboard made by hand keeps -1 and null.
    keyboard->m_usbDevice = usbDevice;
    keyboard->m_bootKeyboard = bootKeyboard;
    return keyboard;
}

QByteArray SimulatedKeyboard::reportDescriptor(int dataSize)
{
    return FakeSysfs::vendorDescriptor(dataSize, dataSize);
}

SimulatedKeyboard::SimulatedKeyboard(const SimulatedKeyboardOptions& options) : m_firmware(options)
{
    // Latency and heartbeat take effect from the first report. m_timers is already constructed at
    // this point, because members are built before the constructor body runs.
    setLatency(options.latencyMs);
    setHeartbeatInterval(options.heartbeatIntervalMs);
}

SimulatedKeyboard::~SimulatedKeyboard()
{
    stop();
    // Ending the timer thread here means no heartbeat or delayed reply runs while the keyboard is
    // being destroyed.
    m_timers.stop();
}

QList<KeyboardReport> SimulatedKeyboard::requestsWithCommand(quint8 command) const
{
    return m_firmware.requestsWithCommand(command);
}

QByteArray SimulatedKeyboard::languageFile(quint16 languageId) const
{
    return m_firmware.languageFile(languageId);
}

void SimulatedKeyboard::replug()
{
    // The counter is bumped before anything else, so a delayed task that fires later sees a new
    // count and drops its reports.
    ++m_powerCycles;
    m_firmware.dropTransfers();
    SimulatedHidDevice::replug();
}

void SimulatedKeyboard::handleOutputReport(const QByteArray& report)
{
    const KeyboardResponse response = m_firmware.handleWrittenReport(report);
    // An unplug takes precedence: nothing is sent, even if the response also holds reports.
    if (response.unplug) {
        unplug();
        return;
    }
    if (response.reports.isEmpty())
        return;
    if (response.delayMs <= 0) {
        sendAll(response.reports);
        return;
    }
    const QList<QByteArray> reports = response.reports;
    // The reports and the current count are captured by value. Example: a reply delayed 1500 ms,
    // with a replug at 200 ms, finds the count moved from 0 to 1 and is never sent.
    const int powerCycle = m_powerCycles.load();
    m_timers.post(response.delayMs, [this, reports, powerCycle] {
        if (m_powerCycles.load() == powerCycle)
            sendAll(reports);
    });
}

void SimulatedKeyboard::setHeartbeatInterval(int intervalMs)
{
    // exchange(0) clears the stored id while the old task is cancelled, so repeated calls never
    // leave two heartbeats running. A value of 0 or below stops the heartbeat.
    m_timers.cancel(m_heartbeat.exchange(0));
    if (intervalMs <= 0)
        return;
    m_heartbeat =
        m_timers.postRepeating(intervalMs, [this] { sendNow(m_firmware.nextHeartbeatReport()); });
}

void SimulatedKeyboard::sendEvents(const QList<QPair<quint8, quint16>>& events)
{
    sendNow(KeyboardReport::eventReport(m_firmware.dataSize(), events));
}

void SimulatedKeyboard::sendUnsolicited(quint8 code, const QByteArray& payload)
{
    sendNow(KeyboardReport::build(m_firmware.dataSize(), code, 0, payload));
}

void SimulatedKeyboard::sendRawReport(const QByteArray& data)
{
    sendNow(fitted(data));
}

void SimulatedKeyboard::sendFlood(int count, const QByteArray& data)
{
    const QByteArray report = fitted(data);
    // All copies are sent back to back with no delay. A count of 0 or below sends nothing.
    for (int i = 0; i < count; ++i)
        sendNow(report);
}

QByteArray SimulatedKeyboard::fitted(const QByteArray& data) const
{
    // Data longer than the report size is cut, and shorter data is zero-filled. Example: 3 bytes
    // become 3 bytes plus 61 zeros at size 64.
    QByteArray report = data.left(m_firmware.dataSize());
    report.append(QByteArray(m_firmware.dataSize() - report.size(), '\0'));
    return report;
}

void SimulatedKeyboard::sendAll(const QList<QByteArray>& reports)
{
    for (const QByteArray& report : reports)
        sendNow(report);
}

void SimulatedKeyboard::sendNow(const QByteArray& data)
{
    // While unplugged, a report is neither sent nor logged.
    if (!isPlugged())
        return;
    // The report is logged before it is handed over, so the log already holds it by the time the
    // host can receive it.
    m_firmware.recordSentReport(data);
    sendInputReport(data);
}
