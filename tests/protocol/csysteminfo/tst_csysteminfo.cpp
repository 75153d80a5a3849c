/*
 * Tests for a fixed-size byte record whose validity, software and hardware versions, serial number
 * and text form are all derived from its raw bytes. Records are built through SetBytes from a byte
 * array laid out by a helper. The tests show that a nonzero first byte makes a record invalid. An
 * invalid record then reports zero versions and an all-zero serial, yet ToString still prints the
 * raw values.
 */
#include "CSystemInfo.h"

#include <QtTest>

using KORCOMM::CSystemInfo;

namespace {

CSystemInfo MakeRecord(quint8 infoVersion, quint8 software, quint8 hardware, quint16 sequence,
                       quint8 middle, quint8 yearOffset)
{
    // Layout used by the tests: byte 0 info version, 1 software, 2 hardware, 3 zero, 4–5 sequence
    // as low byte then high byte, 6 middle field, 7 year offset. Any elements beyond these eight
    // up to Size are zero-initialised.
    const quint8 bytes[CSystemInfo::Size] = {
        infoVersion,           software, hardware,  0, quint8(sequence & 0xFF),
        quint8(sequence >> 8), middle,   yearOffset};
    CSystemInfo record;
    record.SetBytes(bytes, CSystemInfo::Size);
    return record;
}

} // namespace

class tst_CSystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void unfilledRecordIsNotValid();
    void serialNumber_data();
    void serialNumber();
    void invalidRecordHidesVersionsButNotToString();
    void toString_data();
    void toString();
    void setBytesClipsToRecord();
};

void tst_CSystemInfo::unfilledRecordIsNotValid()
{
    const CSystemInfo record;
    QVERIFY(!record.IsValid());
    // An unfilled record is invalid and yields the all-zero serial placeholder.
    QCOMPARE(record.GetSerialNumber(), QStringLiteral("0000-00-00000"));
}

void tst_CSystemInfo::serialNumber_data()
{
    QTest::addColumn<quint16>("sequence");
    QTest::addColumn<quint8>("middle");
    QTest::addColumn<quint8>("yearOffset");
    QTest::addColumn<QString>("serial");

    // The rows follow one pattern: year = 2004 + yearOffset (9 → 2013, 255 → 2259), middle printed
    // with at least two digits (5 → "05", 123 → "123"), sequence with at least five (123 →
    // "00123").
    QTest::newRow("example") << quint16(123) << quint8(5) << quint8(9) << "2013-05-00123";
    QTest::newRow("first year") << quint16(7) << quint8(0) << quint8(0) << "2004-00-00007";
    QTest::newRow("last year") << quint16(65535) << quint8(12) << quint8(255) << "2259-12-65535";
    QTest::newRow("width is a minimum")
        << quint16(1) << quint8(123) << quint8(1) << "2005-123-00001";
}

void tst_CSystemInfo::serialNumber()
{
    QFETCH(quint16, sequence);
    QFETCH(quint8, middle);
    QFETCH(quint8, yearOffset);
    QFETCH(QString, serial);

    // Info version 0 is the case the tests treat as valid, which is what makes both versions and
    // the serial readable.
    const CSystemInfo record = MakeRecord(0, 12, 3, sequence, middle, yearOffset);
    QVERIFY(record.IsValid());
    QCOMPARE(record.GetSerialNumber(), serial);
    QCOMPARE(record.GetSoftwareVersion(), quint8(12));
    QCOMPARE(record.GetHardwareVersion(), quint8(3));
}

void tst_CSystemInfo::invalidRecordHidesVersionsButNotToString()
{
    // Info version 1 makes the record invalid. Every getter then returns zero or the placeholder,
    // while ToString still shows siv 1, the real versions and the serial digits without dashes.
    const CSystemInfo record = MakeRecord(1, 12, 3, 123, 5, 9);
    QVERIFY(!record.IsValid());
    QCOMPARE(record.GetSoftwareVersion(), quint8(0));
    QCOMPARE(record.GetHardwareVersion(), quint8(0));
    QCOMPARE(record.GetSerialNumber(), QStringLiteral("0000-00-00000"));
    QCOMPARE(record.ToString(), QStringLiteral("siv:\t1\t\tsw:\t1.2\nhw:\t0.3\t\tfeat.:\tstandard\n"
                                               "serial:\t20130500123"));
}

void tst_CSystemInfo::toString_data()
{
    QTest::addColumn<quint8>("software");
    QTest::addColumn<quint8>("hardware");
    QTest::addColumn<QString>("text");

    // Version bytes print as value/10 "." value%10: 12 → "1.2", 5 → "0.5", 255 → "25.5", 99 →
    // "9.9".
    QTest::newRow("example") << quint8(12) << quint8(3)
                             << "siv:\t0\t\tsw:\t1.2\nhw:\t0.3\t\tfeat.:\tstandard\n"
                                "serial:\t20130500123";
    QTest::newRow("minor only") << quint8(5) << quint8(0)
                                << "siv:\t0\t\tsw:\t0.5\nhw:\t0.0\t\tfeat.:\tstandard\n"
                                   "serial:\t20130500123";
    QTest::newRow("largest") << quint8(255) << quint8(99)
                             << "siv:\t0\t\tsw:\t25.5\nhw:\t9.9\t\tfeat.:\tstandard\n"
                                "serial:\t20130500123";
}

void tst_CSystemInfo::toString()
{
    QFETCH(quint8, software);
    QFETCH(quint8, hardware);
    QFETCH(QString, text);
    QCOMPARE(MakeRecord(0, software, hardware, 123, 5, 9).ToString(), text);
}

void tst_CSystemInfo::setBytesClipsToRecord()
{
    quint8 bytes[40];
    for (int i = 0; i < 40; ++i) {
        bytes[i] = quint8(i);
    }
    CSystemInfo record;
    // Only the first Size bytes of the 40 are copied into the record.
    record.SetBytes(bytes, 40);
    for (int i = 0; i < CSystemInfo::Size; ++i) {
        QCOMPARE(record.GetByte(i), quint8(i));
    }
    // Reads outside the record, at Size or at -1, return 0 instead of failing.
    QCOMPARE(record.GetByte(CSystemInfo::Size), quint8(0));
    QCOMPARE(record.GetByte(-1), quint8(0));
}

QTEST_APPLESS_MAIN(tst_CSystemInfo)
#include "tst_csysteminfo.moc"
