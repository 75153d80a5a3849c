#pragma once

#include "FakeSysfs.h"
#include "UsbHidWinApi.h"

#include <QList>
#include <QString>

class CUsbHidManager;

// Helpers the USB HID tests share to build and drive the fixture sysfs tree.
namespace UsbHidTestFixture {

// The fixture gives a replugged device its old node only once every handle of that node is
// closed, which the device learns on its own thread; until then it replugs under a new node.
bool ReplugAtNode(SimulatedHidDevice* device, const QString& nodePath);

// An interface with the given report descriptor and interface string. The keyboard keeps its
// interface string at index 5: a device with one interface reports the device's product
// string as the interface's, and index 5 then names the interface.
FakeSysfs::InterfaceSpec Spec(const QByteArray& descriptor, const QString& string = QString(),
                              quint8 stringIndex = 0);

// The keyboard's interface: 64 data bytes each way, named "Kordalis IO".
FakeSysfs::InterfaceSpec Keyboard();

SP_DEVINFO_DATA NoDevInfo();

// The product ids of the manager's devices, in its list order.
QList<quint16> ProductIds(const CUsbHidManager& manager);

} // namespace UsbHidTestFixture
