// The HID manager's enumeration over 16, 64 and 256 HID interfaces, one and four to a USB
// device: the cost per interface must not grow with their number (at most 1.2 times from 16
// to 256), and 256 interfaces are enumerated in under 50 ms. One interface of each tree is
// the keyboard's, so the device-tree walk has a device to place.
#include "BenchRounds.h"

#include <PlatformConfig.h>

#include "CUsbHidManager.h"

#include "FakeSysfs.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The three tree sizes; the growth figure sets the per-interface cost of the last against that of
// the first, 256 against 16.
const int Sizes[] = {16, 64, 256};
constexpr double BoundSeconds = 0.050;

std::unique_ptr<FakeSysfs> buildTree(int interfaces, int perDevice)
{
    auto sysfs = std::make_unique<FakeSysfs>();
    // added advances only in the inner loop, so the last device may hold fewer than perDevice
    // interfaces; with four per device the product ids run 0x6000, 0x6004, 0x6008 and so on.
    for (int added = 0; added < interfaces;) {
        FakeSysfs::UsbDeviceSpec spec;
        spec.productId = quint16(0x6000 + added);
        const int usb = sysfs->addUsbDevice(spec);
        for (int i = 0; i < perDevice && added < interfaces; ++i, ++added) {
            FakeSysfs::InterfaceSpec interface(FakeSysfs::vendorDescriptor(64, 64),
                                               QStringLiteral("Other IO"));
            // Exactly one interface, the one at half the total, is the keyboard's: number 8 of 16,
            // number 128 of 256.
            if (added == interfaces / 2) {
                // On a device of one interface the transport takes indexed string 5.
                interface.string = QStringLiteral("Kordalis IO");
                interface.stringIndex = 5;
            }
            sysfs->addInterface(usb, interface);
        }
    }
    return sysfs;
}

void use(const FakeSysfs& sysfs)
{
    // Points the platform layer at the fake tree's directories until measure clears the roots at
    // its end.
    Platform::SetRoots(sysfs.sysfsRoot().toLocal8Bit().constData(),
                       sysfs.devRoot().toLocal8Bit().constData());
}

double enumerate(const FakeSysfs& sysfs, bool& found)
{
    use(sysfs);
    CUsbHidManager manager;
    // Only Enumerate is timed; building the manager and setting its filter fall outside the
    // sample, and found stays true only while each pass yields exactly one device.
    manager.SetFilter(0, 0, QString(), QStringLiteral("Kordalis IO"), -1);
    const double seconds = Bench::secondsOf([&] { manager.Enumerate(); });
    found = found && manager.GetDeviceCount() == 1;
    return seconds;
}

bool measure(int perDevice, int rounds)
{
    std::vector<std::unique_ptr<FakeSysfs>> trees;
    for (int size : Sizes)
        trees.push_back(buildTree(size, perDevice));
    bool found = true;
    // One unmeasured pass over every tree keeps first-touch costs out of the samples.
    for (const auto& tree : trees)
        enumerate(*tree, found); // warm-up
    std::vector<std::vector<double>> perInterface(trees.size());
    std::vector<double> growth, largest;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> costs;
        for (size_t i = 0; i < trees.size(); ++i) {
            const double seconds = enumerate(*trees[i], found);
            // Each sample is divided by its size; for example 8 ms over 256 interfaces is 31.25 us
            // per interface.
            costs.push_back(seconds / Sizes[i]);
            perInterface[i].push_back(costs.back());
            if (i + 1 == trees.size())
                largest.push_back(seconds);
        }
        // Growth per round is the 256 cost over the 16 cost; 1.0 means flat, and the bound in the
        // opening comment is 1.2.
        growth.push_back(costs.back() / costs.front());
    }
    const std::string layout = perDevice == 1 ? "one" : "four";
    std::string detail;
    for (size_t i = 0; i < trees.size(); ++i) {
        detail += (i ? ", " : "") + std::to_string(Sizes[i]) + ": " +
                  Bench::duration(Bench::median(perInterface[i])) + " per interface";
    }
    Bench::printFigure("enumeration growth 16 to 256 interfaces, " + layout + " per device",
                       Bench::median(growth), detail);
    Bench::printFigure("enumeration of 256 interfaces, " + layout + " per device, vs 50 ms",
                       Bench::median(largest) / BoundSeconds,
                       Bench::duration(Bench::median(largest)));
    // Clears the roots set by use before the trees are freed on return.
    Platform::SetRoots(nullptr, nullptr);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = Bench::roundsFromArguments(argc, argv);
    QCoreApplication application(argc, argv);
    const bool one = measure(1, rounds);
    const bool four = measure(4, rounds);
    if (!one || !four) {
        std::fprintf(stderr, "bench_enumeration: the keyboard's interface was not found\n");
        return 1;
    }
    return 0;
}
