#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// One setting of the simulated keyboard, as its descriptor (command 0x04) describes it.
// Types 3 to 6 hold 16-bit values, the others 8-bit ones. A write outside
// minimum..maximum is refused.
struct KeyboardSetting
{
    QString name;
    quint8 type = 1;
    quint16 value = 0;
    quint16 minimum = 0;
    quint16 maximum = 255;
    // Descriptor bytes 3-4 and 9, sent as they are.
    QByteArray reserved = QByteArray(3, '\0');
};
