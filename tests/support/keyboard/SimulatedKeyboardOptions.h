#pragma once

#include "KeyboardSetting.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// What a simulated keyboard looks like and holds when it is first plugged in.
// The defaults describe a current keyboard with English (180) and German (200)
// installed; change the fields before plugging.
struct SimulatedKeyboardOptions
{
    // USB identity. The vendor id is not one of those for which the transport asks
    // for no strings.
    quint16 vendorId = 0x1209;
    quint16 productId = 0x4B5A;
    quint16 releaseNumber = 0x0112;
    QString manufacturer = QStringLiteral("Kordalis");
    QString product = QStringLiteral("Kordalis ZORBEL");
    QString usbSerialNumber = QStringLiteral("2013-05-00123");
    QString interfaceString = QStringLiteral("Kordalis IO");
    // String index of the interface string; the real device keeps it at 5. The transport
    // takes indexed string 5 as the name of an interface whose product string is the
    // device's, so this index decides which interfaces match "Kordalis IO".
    quint8 interfaceStringIndex = 5;
    // Interface 0 is a boot keyboard without interface string, as on the real device;
    // the protocol interface is then interface 1.
    bool bootKeyboardInterface = true;
    // An interface string for the boot keyboard; empty gives it none (index 0). Index 0
    // picks the next free one (4, ...).
    QString bootKeyboardString;
    quint8 bootKeyboardStringIndex = 0;
    // Data bytes per report each way (the HID reports have one more, the report id).
    int reportDataSize = 64;
    // Per-report latency each way; 1 ms models a full-speed interrupt endpoint.
    int latencyMs = 0;

    // System information (command 0x00; 0x1D sends the same 16 bytes).
    quint8 infoVersion = 0;
    quint8 softwareVersion = 12;
    quint8 hardwareVersion = 3;
    quint16 serialYear = 2013;
    quint8 serialMiddle = 5;
    quint16 serialSequence = 123;
    // Old keyboard software answers command 0x00 with 16 payload bytes instead of 15.
    bool oldSoftware = false;

    // Language files, one per id, stored at index (id + 106) mod 256 and so read back
    // by slot in ascending index order.
    QList<quint16> installedLanguages = {180, 200};
    // Setting 1 is the active language slot.
    QList<KeyboardSetting> settings = defaultSettings();

    // Polls of 0x24 answered "busy" after each 0x23, while the flash is erased.
    int prepareBusyPolls = 2;
    // Heartbeat event interval; 0 sends none.
    int heartbeatIntervalMs = 0;
    // Largest file an upload may carry.
    int maximumFileSize = 1024 * 1024;

    // Fixed guard values that commands 0x1E (4 bytes) and 0xB1 (2 bytes) must carry.
    QByteArray guard1E = defaultGuard1E();
    QByteArray guardB1 = defaultGuardB1();

    static QList<KeyboardSetting> defaultSettings();
    static QByteArray defaultGuard1E();
    static QByteArray defaultGuardB1();
    // The 16 bytes of the system-information record these options describe.
    QByteArray systemInfoRecord() const;
};
