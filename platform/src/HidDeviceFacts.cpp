#include "HidDeviceFacts.h"

#include "SysfsFiles.h"

#include <map>
#include <mutex>
#include <string>

namespace Platform {

namespace {

constexpr size_t MaxReportDescriptorSize = 4096;
// The device descriptor and up to eight configurations of the largest size.
constexpr size_t MaxDescriptorsSize = 18 + 8 * 65536;
// A machine has far fewer HID devices; past this the oldest knowledge is dropped.
constexpr size_t MaxKeptDevices = 1024;

struct Kept
{
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const HidDeviceFacts>> facts;
};

Kept& kept()
{
    static auto* instance = new Kept;
    return *instance;
}

} // namespace

void HidDeviceFacts::read(const HidInterface& hidInterface)
{
    std::string bytes;
    hasCapabilities =
        SysfsFiles::readAll(SysfsFiles::join(hidInterface.hidDirectory, "report_descriptor"),
                            bytes, MaxReportDescriptorSize) &&
        ReportDescriptor::parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                capabilities);
    if (!hidInterface.isUsb())
        return;
    hasDescriptors =
        SysfsFiles::readAll(SysfsFiles::join(hidInterface.usbDeviceDirectory, "descriptors"),
                            bytes, MaxDescriptorsSize) &&
        descriptors.parse(bytes);
    if (!SysfsFiles::readDecimal(
            SysfsFiles::join(hidInterface.usbDeviceDirectory, "bConfigurationValue"),
            activeConfiguration))
        activeConfiguration = hidInterface.configuration;
}

std::shared_ptr<const HidDeviceFacts> HidDeviceFacts::of(const HidInterface& hidInterface)
{
    Kept& k = kept();
    // An interface resolved without its USB devices learns less: it is kept apart.
    const std::string key = hidInterface.hidDirectory + (hidInterface.isUsb() ? "" : "#");
    {
        std::lock_guard<std::mutex> guard(k.lock);
        auto it = k.facts.find(key);
        if (it != k.facts.end())
            return it->second;
    }
    auto facts = std::make_shared<HidDeviceFacts>();
    facts->read(hidInterface);
    // What could not be read is read again next time: the device may still be starting.
    if (!facts->hasCapabilities || (hidInterface.isUsb() && !facts->hasDescriptors))
        return facts;
    std::lock_guard<std::mutex> guard(k.lock);
    if (k.facts.size() >= MaxKeptDevices)
        k.facts.clear();
    k.facts.emplace(key, facts);
    return facts;
}

} // namespace Platform
