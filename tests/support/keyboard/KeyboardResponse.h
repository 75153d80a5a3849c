#pragma once

#include <QByteArray>
#include <QList>

// What the firmware sends back for one request: reports (data bytes, no report id) in
// sending order after a common delay, and whether the keyboard vanishes instead.
struct KeyboardResponse
{
    QList<QByteArray> reports;
    int delayMs = 0;
    bool unplug = false;
};
