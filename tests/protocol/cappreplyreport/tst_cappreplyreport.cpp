/*
 * Checks the report layout that the send and reply classes share. Three header bytes (command,
 * status and payload length) start the data, the payload follows them, and the capacity is the
 * data length minus three. Reports too short for the header read zeros and ignore writes. Copies
 * get their own buffer. Assignment takes over the other report's size and reuses the buffer only
 * when the sizes match.
 */
#include "CAppReplyReport.h"
#include "CAppSendReport.h"

#include <QtTest>

using KORCOMM::CAppReplyReport;
using KORCOMM::CAppSendReport;

class tst_CAppReplyReport : public QObject
{
    Q_OBJECT

private slots:
    void headerBytesAreDataBytesZeroToTwo();
    void payloadCapacity_data();
    void payloadCapacity();
    void tooShortReportReadsZeroAndWritesNothing();
    void payloadLengthAboveCapacityIsRecognised();
    void copiesOwnTheirBuffer();
    void assignTakesTheOthersSize();
};

void tst_CAppReplyReport::headerBytesAreDataBytesZeroToTwo()
{
    CAppSendReport request(64);
    request.SetCommand(0x21);
    request.SetStatus(0x07);
    request.SetPayloadLength(0x02);
    *request.GetPayloadAt(0) = 0x05;
    *request.GetPayloadAt(1) = 0x03;
    // GetReportId is kept apart from GetData: data byte 0 already holds the command, and the
    // payload pointer is data plus 3.
    const quint8* data = request.GetData();
    QCOMPARE(request.GetReportId(), quint8(0));
    QCOMPARE(data[0], quint8(0x21));
    QCOMPARE(data[1], quint8(0x07));
    QCOMPARE(data[2], quint8(0x02));
    QCOMPARE(data[3], quint8(0x05));
    QCOMPARE(data[4], quint8(0x03));
    QCOMPARE(request.GetPayload(), request.GetData() + 3);
    QCOMPARE(request.GetCommand(), quint8(0x21));
    QCOMPARE(request.GetStatus(), quint8(0x07));
    QCOMPARE(request.GetPayloadLength(), quint8(0x02));
}

void tst_CAppReplyReport::payloadCapacity_data()
{
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<int>("capacity");

    // Capacity is the data length minus the three header bytes: 64 gives 61, 4 gives 1 and 3 gives
    // 0, while 255, the largest an 8-bit length can name, gives 252.
    QTest::newRow("64 data bytes") << 64 << 61;
    QTest::newRow("smallest usable") << 4 << 1;
    QTest::newRow("header only") << 3 << 0;
    QTest::newRow("8-bit largest") << 255 << 252;
}

void tst_CAppReplyReport::payloadCapacity()
{
    QFETCH(int, dataLength);
    QFETCH(int, capacity);
    const CAppReplyReport report{quint8(dataLength)};
    QCOMPARE(int(report.GetPayloadCapacity()), capacity);
}

void tst_CAppReplyReport::tooShortReportReadsZeroAndWritesNothing()
{
    // Two data bytes cannot hold the three-byte header, so every header getter reads 0 and every
    // setter leaves the bytes as they were, as the untouched 0x55 shows.
    CAppReplyReport report(2);
    report.GetData()[0] = 0x55;
    report.SetCommand(0x99);
    report.SetPayloadLength(4);
    QCOMPARE(report.GetCommand(), quint8(0));
    QCOMPARE(report.GetData()[0], quint8(0x55));
    QVERIFY(!report.GetPayload());
    QCOMPARE(report.GetPayloadCapacity(), quint8(0));
    QVERIFY(!report.IsPayloadLengthInCapacity());

    // A default-constructed report behaves the same way and has no payload pointer at all.
    const CAppReplyReport empty;
    QCOMPARE(empty.GetStatus(), quint8(0));
    QVERIFY(!empty.GetPayload());
}

void tst_CAppReplyReport::payloadLengthAboveCapacityIsRecognised()
{
    // Ten data bytes leave a capacity of 7, so a payload length of 7 fits and 8 is one past the
    // end.
    CAppReplyReport report(10);
    report.SetPayloadLength(7);
    QVERIFY(report.IsPayloadLengthInCapacity());
    report.SetPayloadLength(8);
    QVERIFY(!report.IsPayloadLengthInCapacity());
}

void tst_CAppReplyReport::copiesOwnTheirBuffer()
{
    CAppReplyReport original(64);
    original.SetCommand(0xE1);
    // The copy must not share storage: changing the original afterwards leaves the copy's command
    // at 0xE1.
    const CAppReplyReport copy(original);
    original.SetCommand(0x00);
    QCOMPARE(copy.GetCommand(), quint8(0xE1));
    QVERIFY(copy.GetBuffer() != original.GetBuffer());
}

// A reply is exactly the report it came from: a longer target shrinks, so no byte of what it
// held before shows behind the new report; a target of the same size keeps its buffer.
void tst_CAppReplyReport::assignTakesTheOthersSize()
{
    CAppReplyReport target(64);
    *target.GetDataAt(20) = 0x77;
    // Assign also accepts the base CUsbHidReport. Its 8 data bytes give a size of 9, one more than
    // the data length, and a capacity of 8 - 3 = 5.
    CUsbHidReport shorter(8);
    shorter.GetData()[0] = 0x1F;
    target.Assign(shorter);
    QCOMPARE(target.GetSize(), quint16(9));
    QCOMPARE(target.GetPayloadCapacity(), quint8(5));
    QCOMPARE(target.GetCommand(), quint8(0x1F));

    CAppReplyReport slot(64);
    CAppReplyReport longer(64);
    longer.SetCommand(0x21);
    // With equal sizes the buffer pointer is kept and only the contents change.
    const quint8* buffer = slot.GetBuffer();
    slot = longer;
    QCOMPARE(slot.GetBuffer(), buffer);
    QCOMPARE(slot.GetCommand(), quint8(0x21));
    // Assigning a shorter temporary shrinks the slot back to 8 data bytes, a size of 9.
    slot = CAppReplyReport(8);
    QCOMPARE(slot.GetSize(), quint16(9));
}

// No application object is created, since nothing here needs widgets or an event loop.
QTEST_APPLESS_MAIN(tst_CAppReplyReport)
#include "tst_cappreplyreport.moc"
