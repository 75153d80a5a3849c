/*
 * Supplies the default settings and guard values for the options, and builds the 16-byte
 * system-information record from the option fields.
 */
#include "SimulatedKeyboardOptions.h"

// Setting indices follow list order: 0 is an 8-bit switch (0..1), 1 the 8-bit language slot
// (0..15), and 2 a 16-bit delay (100..2000, default 500).
QList<KeyboardSetting> SimulatedKeyboardOptions::defaultSettings()
{
    KeyboardSetting repeat;
    repeat.name = QStringLiteral("Key repeat");
    repeat.type = 0;
    repeat.value = 1;
    repeat.minimum = 0;
    repeat.maximum = 1;

    KeyboardSetting language;
    language.name = QStringLiteral("Language");
    language.type = 1;
    language.value = 0;
    language.minimum = 0;
    language.maximum = 15;

    KeyboardSetting delay;
    delay.name = QStringLiteral("Repeat delay");
    delay.type = 3;
    delay.value = 500;
    delay.minimum = 100;
    delay.maximum = 2000;

    return {repeat, language, delay};
}

QByteArray SimulatedKeyboardOptions::defaultGuard1E()
{
    return QByteArray::fromHex("4b4f5244");
}

QByteArray SimulatedKeyboardOptions::defaultGuardB1()
{
    return QByteArray::fromHex("5aa5");
}

QByteArray SimulatedKeyboardOptions::systemInfoRecord() const
{
    // Bytes 3 and 8-14 stay zero, and byte 15 is always 1.
    QByteArray record(16, '\0');
    record[0] = static_cast<char>(infoVersion);
    record[1] = static_cast<char>(softwareVersion);
    record[2] = static_cast<char>(hardwareVersion);
    record[4] = static_cast<char>(serialSequence & 0xFF);
    record[5] = static_cast<char>(serialSequence >> 8);
    record[6] = static_cast<char>(serialMiddle);
    // The year is stored as an offset from 2004, clamped to 0..255: 2013 gives 9, and anything
    // before 2004 gives 0.
    record[7] = static_cast<char>(qBound(0, serialYear - 2004, 255));
    record[15] = static_cast<char>(0x01);
    return record;
}
