#pragma once

#include <QString>

// What an interface must show to be taken by an enumeration. Zero ids and empty strings match
// anything; a negative Extra adds no condition.
struct UsbHidFilter_t
{
    quint16 VendorId = 0;
    quint16 ProductId = 0;
    QString Product;
    QString Interface;
    qint8 Extra = -1;
};
