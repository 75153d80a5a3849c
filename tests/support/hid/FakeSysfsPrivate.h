/*
 * Declares the private side of FakeSysfs: the builder of the temporary tree, and the
 * FixtureNodeHost that simulated devices call to reserve hidraw numbers and to publish or withdraw
 * their entries.
 */
#pragma once

#include "FakeSysfs.h"
#include "FixtureNodeHost.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// Builds and changes the tree. Device threads call the FixtureNodeHost side, so every change
// of the tree happens under m_lock.
class FakeSysfs::Private : public FixtureNodeHost
{
public:
    Private();
    ~Private() override;

    bool isValid() const;
    QString sysfsRoot() const;
    QString devRoot() const;

    int addUsbDevice(const UsbDeviceSpec& spec);
    void adoptInterface(int usbDevice, const InterfaceSpec& spec, SimulatedHidDevice* device);
    void stopDevices();

    QString usbDevicePath(int usbDevice) const;
    QString interfacePath(const SimulatedHidDevice* device) const;
    QString hidDevicePath(const SimulatedHidDevice* device) const;

    int reserveNodeNumber() override;
    QString nodePathFor(int number) const override;
    bool publishNode(SimulatedHidDevice* device, int number) override;
    void withdrawNode(SimulatedHidDevice* device) override;
    void releaseNodeNumber(int number) override;

private:
    // One USB device directory. interfaces holds indices into m_interfaces in interface-number
    // order.
    struct UsbDevice
    {
        UsbDeviceSpec spec;
        QString name; // "1-2"
        QString path;
        int devnum = 0;
        std::vector<int> interfaces;
    };

    // One adopted HID interface. Its device is owned through m_devices, and usbDevice is its key
    // in m_usbDevices.
    struct Interface
    {
        SimulatedHidDevice* device = nullptr;
        int usbDevice = 0;
        int number = 0;
        InterfaceSpec spec;
        // Stays 0 when the interface has no string.
        quint8 stringIndex = 0;
        QString path;
        QString hidName; // "0003:1209:5A01.0001" while plugged
        // Holds -1 while no node is published.
        int nodeNumber = -1;
    };

    QString ensureRootHub(int bus);
    QString ensureHubPath(int bus, const QString& portPath);
    QString nextFreePort(int bus) const;
    void writeUsbDeviceFiles(const UsbDevice& usb);
    void writeInterfaceFiles(const UsbDevice& usb, const Interface& interface);
    QByteArray usbDescriptors(const UsbDevice& usb) const;
    quint8 nextStringIndex(const UsbDevice& usb) const;
    Interface* interfaceOf(const SimulatedHidDevice* device);
    const Interface* interfaceOf(const SimulatedHidDevice* device) const;

    void makeDirectory(const QString& path);
    void writeFile(const QString& path, const QByteArray& contents);
    void link(const QString& linkPath, const QString& target);
    void linkSubsystem(const QString& directory, const QString& subsystemPath);
    QString sys(const QString& relative) const;

    QTemporaryDir m_dir;
    mutable std::mutex m_lock;
    std::map<int, UsbDevice> m_usbDevices;
    std::vector<Interface> m_interfaces;
    // Owns every adopted device, including one whose USB device id was unknown.
    std::vector<std::unique_ptr<SimulatedHidDevice>> m_devices;
    // The hidraw numbers that have been reserved and not yet released.
    std::set<int> m_usedNodeNumbers;
    std::set<int> m_rootHubs;
    int m_nextUsbDevice = 1;
    int m_nextHidInstance = 1;
    // The next device number per bus, set to 2 when that bus's root hub is made.
    std::map<int, int> m_nextDevnum;
};
