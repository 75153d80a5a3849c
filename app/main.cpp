#include "CUsbHidDevice.h"
#include "CUsbHidManager.h"
#include "CUsbHidPipe.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

const char* const KeyboardInterfaceString = "Kordalis IO";

void PrintDevice(QTextStream& out, const CUsbHidDevice& device)
{
    const CUsbHidDeviceInfo& info = device.m_Info;
    out << QString::asprintf("  %04x:%04x version %04x", info.m_VendorId, info.m_ProductId,
                             info.m_VersionNumber)
        << "  \"" << info.m_Manufacturer << "\" \"" << info.m_Product << "\" serial \""
        << info.m_SerialNumber << "\"\n";
    for (int i = 0; i < device.GetPipeCount(); ++i) {
        const CUsbHidPipe* pipe = device.GetPipe(static_cast<quint8>(i));
        CUsbHidDeviceInfo pipeInfo;
        pipe->GetDeviceInfo(&pipeInfo);
        const bool isKeyboard = pipeInfo.m_Interface == QLatin1String(KeyboardInterfaceString);
        out << "    " << pipe->GetPath() << "  interface \"" << pipeInfo.m_Interface << "\""
            << "  reports in " << pipe->GetCaps().InputReportByteLength << " out "
            << pipe->GetCaps().OutputReportByteLength << (isKeyboard ? "  <- Kordalis ZORBEL" : "")
            << "\n";
    }
}

} // namespace

// Until the window exists, the program lists the HID devices it can open for reading and
// writing, and marks the keyboard's interface.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    CUsbHidManager manager;
    manager.SetFilter(0, 0, QString(), QString(), -1);
    if (manager.Enumerate() != 0) {
        out << "The HID interfaces of this computer cannot be listed.\n";
        return 1;
    }
    out << "Kordalis ZORBEL updater: " << manager.GetDeviceCount()
        << " HID device(s) that can be opened for reading and writing\n";
    for (int i = 0; i < manager.GetDeviceCount(); ++i)
        PrintDevice(out, *manager.GetDevice(static_cast<quint8>(i)));
    return 0;
}
