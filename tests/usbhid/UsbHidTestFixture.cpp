/*
 * Shared helpers for the USB HID tests: they build interface specs for the fixture tree, give a
 * zero-filled device-info record for opens that need none, list a manager's product ids in order,
 * and replug a simulated device until it comes back under a wanted node.
 */
#include "UsbHidTestFixture.h"

#include "CUsbHidDevice.h"
#include "CUsbHidManager.h"

#include <cstring>

namespace UsbHidTestFixture {

bool ReplugAtNode(SimulatedHidDevice* device, const QString& nodePath)
{
    device->replug();
    if (device->nodePath() == nodePath)
        return true;
    // Unplugs again when the node differs, so a polling caller such as QTRY_VERIFY can replug on
    // its next try instead of leaving the device live at the wrong node.
    device->unplug();
    return false;
}

FakeSysfs::InterfaceSpec Spec(const QByteArray& descriptor, const QString& string,
                              quint8 stringIndex)
{
    FakeSysfs::InterfaceSpec spec;
    spec.reportDescriptor = descriptor;
    spec.string = string;
    spec.stringIndex = stringIndex;
    return spec;
}

FakeSysfs::InterfaceSpec Keyboard()
{
    return Spec(FakeSysfs::vendorDescriptor(64, 64), QStringLiteral("Kordalis IO"), 5);
}

SP_DEVINFO_DATA NoDevInfo()
{
    SP_DEVINFO_DATA data;
    memset(&data, 0, sizeof(data));
    return data;
}

QList<quint16> ProductIds(const CUsbHidManager& manager)
{
    QList<quint16> ids;
    for (int i = 0; i < manager.GetDeviceCount(); ++i)
        ids.append(manager.GetDevice(quint8(i))->m_Info.m_ProductId);
    return ids;
}

} // namespace UsbHidTestFixture
