// One request and its reply through the data handler, against the simulated keyboard at
// latency 0, beside a raw 64-byte round trip between two threads. The second figure has 62
// more HID interfaces present: a command's presence check must not grow with them.
#include "BenchRounds.h"
#include "RawRoundTrip.h"

#include "CAppDataHandler.h"
#include "CUsbHidDevice.h"
#include "CUsbHidManager.h"
#include "CUsbHidPipe.h"

#include "FakeSysfs.h"
#include "SimulatedKeyboard.h"

#include <QCoreApplication>

#include <cstdio>
#include <vector>

using namespace KORCOMM;

namespace {

constexpr int TransactionsPerSample = 400;
constexpr int OtherDevices = 31; // two interfaces each: 62 more

// The keyboard as the facade finds and attaches it; the manager goes before the handler.
struct KeyboardRig
{
    KeyboardRig()
    {
        keyboard = SimulatedKeyboard::plugInto(sysfs);
        manager.SetFilter(0, 0, QString(), QStringLiteral("Kordalis IO"), -1);
        manager.Enumerate();
        CUsbHidDevice* device = manager.GetDevice(0);
        attached = handler.AttachPipe(device ? device->GetPipe(0) : nullptr);
    }

    void addOtherDevices()
    {
        for (int i = 0; i < OtherDevices; ++i) {
            FakeSysfs::UsbDeviceSpec spec;
            spec.productId = quint16(0x6000 + i);
            const int usb = sysfs.addUsbDevice(spec);
            others.push_back(sysfs.addInterface(usb, {FakeSysfs::bootKeyboardDescriptor()}));
            others.push_back(
                sysfs.addInterface(usb, {FakeSysfs::vendorDescriptor(64, 64), "Other IO"}));
        }
    }

    void setOthersPlugged(bool plugged)
    {
        for (SimulatedHidDevice* device : others) {
            if (plugged)
                device->replug();
            else
                device->unplug();
        }
    }

    FakeSysfs sysfs;
    SimulatedKeyboard* keyboard = nullptr;
    std::vector<SimulatedHidDevice*> others;
    CAppDataHandler handler;
    CUsbHidManager manager;
    bool attached = false;
};

double secondsPerTransaction(KeyboardRig& rig, int& failures)
{
    const double seconds = Bench::secondsOf([&] {
        for (int i = 0; i < TransactionsPerSample; ++i) {
            if (!rig.handler.GetSystemInfo())
                ++failures;
        }
    });
    // The handler's report signals reach this thread between commands, as in the program.
    QCoreApplication::processEvents();
    return seconds / TransactionsPerSample;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = Bench::roundsFromArguments(argc, argv);
    QCoreApplication application(argc, argv);
    Bench::RawRoundTrip raw;
    // The request goes to the device's thread and its reply reaches the caller through the
    // transport's read thread: two threads besides the caller's, the least such a path costs.
    Bench::RawRoundTrip relayed(2);
    KeyboardRig rig;
    if (!raw.isValid() || !relayed.isValid() || !rig.attached) {
        std::fprintf(stderr, "bench_transaction: no keyboard or no socket pair\n");
        return 1;
    }
    rig.addOtherDevices();
    rig.setOthersPlugged(false);
    int failures = 0;
    secondsPerTransaction(rig, failures); // warm-up
    std::vector<double> floor, relayFloor, two, many, growth, ratioTwo, ratioMany, ratioRelayed;
    for (int round = 0; round < rounds; ++round) {
        const double trip = raw.secondsPerTrip(TransactionsPerSample);
        const double relayTrip = relayed.secondsPerTrip(TransactionsPerSample);
        const double withTwo = secondsPerTransaction(rig, failures);
        rig.setOthersPlugged(true);
        const double withMany = secondsPerTransaction(rig, failures);
        rig.setOthersPlugged(false);
        floor.push_back(trip);
        relayFloor.push_back(relayTrip);
        ratioRelayed.push_back(withTwo / relayTrip);
        two.push_back(withTwo);
        many.push_back(withMany);
        ratioTwo.push_back(withTwo / trip);
        ratioMany.push_back(withMany / trip);
        growth.push_back(withMany / withTwo);
    }
    const std::string rawText = "raw round trip " + Bench::duration(Bench::median(floor));
    Bench::printFigure("transaction", Bench::median(ratioTwo),
                       Bench::duration(Bench::median(two)) + " per request/reply, 2 HID interfaces; " +
                           rawText);
    Bench::printFigure("transaction with 64 interfaces", Bench::median(ratioMany),
                       Bench::duration(Bench::median(many)) + " per request/reply; " + rawText);
    Bench::printFigure("transaction vs a relay through two threads", Bench::median(ratioRelayed),
                       Bench::duration(Bench::median(two)) + " per request/reply; the same 64 bytes " +
                           "out and back through two other threads " +
                           Bench::duration(Bench::median(relayFloor)));
    Bench::printFigure("transaction 64 vs 2 interfaces", Bench::median(growth),
                       "time per request/reply with 64 HID interfaces over that with 2");
    if (failures > 0) {
        std::fprintf(stderr, "bench_transaction: %d commands failed\n", failures);
        return 1;
    }
    return 0;
}
