// The sysfs attributes of a composite USB device (a boot keyboard and a
// vendor interface) replaced by any bytes, then read through the Windows HID
// and SetupAPI functions and the USB HID transport's enumeration, as the
// updater reads them when it looks for the keyboard.
//
// Input: one record per attribute, in the order of kAttributes; an empty
// record removes the attribute (the kernel leaves out strings it has not
// got). Attributes past the end of the input keep the fixture's contents.
#include <windows.h>
extern "C" {
#include <hidpi.h>
#include <hidsdi.h>
#include <setupapi.h>
}

#include "CUsbHidManager.h"

#include "FakeSysfs.h"
#include "FuzzInput.h"

#include <QCoreApplication>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Names the rig directory an attribute lives in; each value indexes Rig::directories, which holds
// exactly three paths, so the values must stay 0 to 2.
enum Directory
{
    HidOfVendor,
    UsbDevice,
    UsbInterfaceOfVendor,
};

struct Attribute
{
    Directory directory;
    const char* name;
};

// Record i of an input replaces the file of entry i, so reordering or inserting entries changes
// what every saved input means; uevent appears three times, once per directory.
const Attribute kAttributes[] = {
    {HidOfVendor, "uevent"},
    {HidOfVendor, "report_descriptor"},
    {UsbDevice, "descriptors"},
    {UsbDevice, "manufacturer"},
    {UsbDevice, "product"},
    {UsbDevice, "serial"},
    {UsbDevice, "idVendor"},
    {UsbDevice, "idProduct"},
    {UsbDevice, "bcdDevice"},
    {UsbDevice, "bConfigurationValue"},
    {UsbDevice, "bNumInterfaces"},
    {UsbInterfaceOfVendor, "interface"},
    {UsbInterfaceOfVendor, "bInterfaceNumber"},
    {UsbInterfaceOfVendor, "uevent"},
    {UsbDevice, "uevent"},
};
// Fifteen here; it sizes Rig::original and bounds the replacement loop of each run.
constexpr size_t kAttributeCount = sizeof kAttributes / sizeof kAttributes[0];

struct Rig
{
    // Builds the fixture once, then records the paths and the untouched contents that every later
    // run starts from.
    Rig()
    {
        usb = sysfs.addUsbDevice({});
        FakeSysfs::InterfaceSpec boot(FakeSysfs::bootKeyboardDescriptor());
        boot.interfaceSubClass = 1;
        boot.interfaceProtocol = 1;
        sysfs.addInterface(usb, boot);
        // Only the vendor interface is kept, since its HID and interface directories are the ones
        // whose attributes are replaced; the boot interface's files are never changed.
        vendor = sysfs.addInterface(
            usb, {FakeSysfs::vendorDescriptor(64, 64), QStringLiteral("Kordalis IO")});
        directories[HidOfVendor] = sysfs.hidDevicePath(vendor);
        directories[UsbDevice] = sysfs.usbDevicePath(usb);
        directories[UsbInterfaceOfVendor] = sysfs.interfacePath(vendor);
        // An attribute that cannot be opened leaves its original empty, so a run that restores it
        // removes the file instead.
        for (size_t i = 0; i < kAttributeCount; ++i) {
            QFile file(PathOf(kAttributes[i]));
            if (file.open(QIODevice::ReadOnly)) {
                original[i] = file.readAll();
            }
        }
    }

    QString PathOf(const Attribute& attribute) const
    {
        return directories[attribute.directory] + QLatin1Char('/') +
               QLatin1String(attribute.name);
    }

    FakeSysfs sysfs;
    int usb = 0;
    SimulatedHidDevice* vendor = nullptr;
    // Indexed by Directory, filled in the constructor before any path is asked for.
    QString directories[3];
    QByteArray original[kAttributeCount];
};

Rig* rig = nullptr;

// Empty contents deletes the file rather than leaving it empty; the next run recreates it, since
// opening write-only creates a missing file.
void Replace(const Attribute& attribute, const QByteArray& contents)
{
    const QString path = rig->PathOf(attribute);
    if (contents.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(contents);
    }
}

std::vector<std::string> ListInterfaces()
{
    std::vector<std::string> paths;
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set =
        SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return paths;
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data); ++index) {
        DWORD required = 0;
        // The first call passes no buffer and only learns the size the detail structure needs.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        // Skips a size too small to hold the fixed header that cbSize and DevicePath need, or
        // larger than 4096, so the allocation below stays bounded.
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || required > 4096) {
            continue;
        }
        std::vector<char> storage(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
        // cbSize is the structure's fixed size, not the total required.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) {
            paths.emplace_back(static_cast<const char*>(detail->DevicePath));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

void QueryInterface(const std::string& path)
{
    // Access 0 asks for a handle that only queries; an interface that cannot be opened is skipped.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    HidD_GetAttributes(h, &attributes);
    // A roomy buffer and one too small for most strings.
    for (ULONG length : {ULONG(256), ULONG(6)}) {
        std::vector<char> buffer(length);
        HidD_GetManufacturerString(h, buffer.data(), length);
        HidD_GetProductString(h, buffer.data(), length);
        HidD_GetSerialNumberString(h, buffer.data(), length);
        // Indices 0 to 5 include 0 and numbers with no string behind them.
        for (ULONG index = 0; index < 6; ++index) {
            HidD_GetIndexedString(h, index, buffer.data(), length);
        }
    }
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    // Preparsed data is freed only when the call succeeded and returned some.
    if (HidD_GetPreparsedData(h, &preparsed)) {
        HIDP_CAPS caps{};
        HidP_GetCaps(preparsed, &caps);
        HidD_FreePreparsedData(preparsed);
    }
    CloseHandle(h);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static Rig theRig;
    rig = &theRig;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    // Each attribute is written every run, from the input while records last and from the original
    // after that, so no run inherits the previous run's files; a two-record input replaces the
    // vendor's uevent and report_descriptor and restores the other thirteen.
    for (size_t i = 0; i < kAttributeCount; ++i) {
        Replace(kAttributes[i], input.atEnd() ? rig->original[i] : input.record());
    }
    for (const std::string& path : ListInterfaces()) {
        QueryInterface(path);
    }
    // The transport's enumeration reads ids and strings of every interface.
    CUsbHidManager manager;
    // A fresh manager per run enumerates only after all fifteen files are in place.
    manager.Enumerate();
    return 0;
}
