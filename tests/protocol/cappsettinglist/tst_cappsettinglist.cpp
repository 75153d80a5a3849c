/*
 * Tests setting descriptors parsed from replies, and the setting list's value reads and writes. A
 * helper builds a command 0x04 reply holding a ten-byte descriptor plus a name. CAppSetting either
 * accepts that descriptor in full or falls back to its default state: invalid, type 8, zeros and
 * an empty name. SetValue and SetValueRaw fill a write request whose payload width follows the
 * setting's type. GetValue takes a little-endian value from a reply's first two payload bytes.
 * Both store the value in the list and refuse indexes outside it.
 */
#include "CAppReplyReport.h"
#include "CAppSendReport.h"
#include "CAppSetting.h"
#include "CAppSettingList.h"

#include <QtTest>

using KORCOMM::CAppReplyReport;
using KORCOMM::CAppSendReport;

namespace {

// A 0x04 reply with the ten descriptor bytes and the given name bytes.
CAppReplyReport DescriptorReply(quint16 value, quint8 type, quint16 minimum, quint16 maximum,
                                const QByteArray& name, int dataLength = 64)
{
    // Descriptor layout: value low then high, type, two reserved bytes, minimum low then high,
    // maximum low then high, one reserved byte, then the name. The 0xA1 to 0xA3 fillers let
    // parsesDescriptorFields check that each reserved byte lands in its own field.
    CAppReplyReport reply{quint8(dataLength)};
    reply.SetCommand(0x04);
    reply.SetStatus(1);
    const quint8 descriptor[10] = {quint8(value & 0xFF),
                                   quint8(value >> 8),
                                   type,
                                   0xA1,
                                   0xA2,
                                   quint8(minimum & 0xFF),
                                   quint8(minimum >> 8),
                                   quint8(maximum & 0xFF),
                                   quint8(maximum >> 8),
                                   0xA3};
    QByteArray payload(reinterpret_cast<const char*>(descriptor), 10);
    payload += name;
    // The payload length states the whole descriptor even when it exceeds the capacity, while only
    // the bytes that fit are copied. That lets refusesMalformedDescriptor build replies whose
    // length overruns the report.
    reply.SetPayloadLength(quint8(payload.size()));
    const int fits = qMin<int>(payload.size(), reply.GetPayloadCapacity());
    memcpy(reply.GetPayload(), payload.constData(), size_t(fits));
    return reply;
}

CAppSettingList ListWithTypes(std::initializer_list<quint8> types)
{
    // Every entry has value 0, range 0 to 255 and the name "x", so the entries differ only in
    // type.
    CAppSettingList list;
    for (quint8 type : types) {
        list.append(CAppSetting(DescriptorReply(0, type, 0, 255, "x")));
    }
    return list;
}

CAppSendReport WriteRequest()
{
    // The refusal tests expect this request's payload length to remain 0 whenever nothing gets
    // written.
    CAppSendReport request(64);
    request.SetCommand(0x06);
    return request;
}

} // namespace

class tst_CAppSettingList : public QObject
{
    Q_OBJECT

private slots:
    void defaultDescriptorIsInvalid();
    void parsesDescriptorFields();
    void parsesName_data();
    void parsesName();
    void refusesMalformedDescriptor_data();
    void refusesMalformedDescriptor();
    void listValidity();
    void setValueWidthByType_data();
    void setValueWidthByType();
    void setValueRefusesTypesFiveAndSix();
    void setValueOutsideListSendsNothing();
    void getValueTakesBytesZeroAndOne();
    void getValueRefusesShortOrOversizedPayload();
};

void tst_CAppSettingList::defaultDescriptorIsInvalid()
{
    // A setting built without a reply is invalid with type 8, the same defaults that a rejected
    // descriptor falls back to.
    const CAppSetting setting;
    QVERIFY(!setting.m_Valid);
    QCOMPARE(setting.m_Type, quint8(8));
    QCOMPARE(setting.m_Value, quint16(0));
    QCOMPARE(setting.m_Min, quint16(0));
    QCOMPARE(setting.m_Max, quint16(0));
    QVERIFY(setting.m_Name.isEmpty());
}

void tst_CAppSettingList::parsesDescriptorFields()
{
    const CAppSetting setting(DescriptorReply(0x1234, 3, 100, 2000, "Delay"));
    QVERIFY(setting.m_Valid);
    QCOMPARE(setting.m_Value, quint16(0x1234));
    QCOMPARE(setting.m_Type, quint8(3));
    QCOMPARE(setting.m_Reserved1[0], quint8(0xA1));
    QCOMPARE(setting.m_Reserved1[1], quint8(0xA2));
    QCOMPARE(setting.m_Min, quint16(100));
    QCOMPARE(setting.m_Max, quint16(2000));
    QCOMPARE(setting.m_Reserved2, quint8(0xA3));
    QCOMPARE(setting.m_Name, QStringLiteral("Delay"));
}

void tst_CAppSettingList::parsesName_data()
{
    QTest::addColumn<QByteArray>("nameBytes");
    QTest::addColumn<QString>("name");

    // If the last name byte is 0, the name ends at the first NUL, so "Ab\0cd\0" gives "Ab".
    // Otherwise every byte is kept as Latin-1, an embedded NUL included. An empty name stays a
    // null QString.
    QTest::newRow("no name") << QByteArray() << QString();
    QTest::newRow("unterminated") << QByteArray("Lang") << QStringLiteral("Lang");
    QTest::newRow("two trailing zeros") << QByteArray("Lang\0\0", 6) << QStringLiteral("Lang");
    QTest::newRow("ends at first NUL") << QByteArray("Ab\0cd\0", 6) << QStringLiteral("Ab");
    QTest::newRow("NUL inside, last byte not 0")
        << QByteArray("Ab\0cd", 5) << QString::fromLatin1("Ab\0cd", 5);
    QTest::newRow("Latin-1") << QByteArray("K\xF6ln") << QString::fromLatin1("K\xF6ln");
}

void tst_CAppSettingList::parsesName()
{
    QFETCH(QByteArray, nameBytes);
    QFETCH(QString, name);
    const CAppSetting setting(DescriptorReply(1, 0, 0, 1, nameBytes));
    QVERIFY(setting.m_Valid);
    QCOMPARE(setting.m_Name, name);
}

void tst_CAppSettingList::refusesMalformedDescriptor_data()
{
    QTest::addColumn<int>("payloadLength");
    QTest::addColumn<int>("dataLength");

    // Each row must fall back to defaults: 9 and 0 bytes are shorter than the ten descriptor
    // bytes, 62 is one past the 61-byte capacity of 64 data bytes, and 255 far exceeds the
    // capacity of 13 in a 16-byte report.
    QTest::newRow("9 bytes") << 9 << 64;
    QTest::newRow("0 bytes") << 0 << 64;
    QTest::newRow("above capacity") << 62 << 64;
    QTest::newRow("length 255 in a small report") << 255 << 16;
}

void tst_CAppSettingList::refusesMalformedDescriptor()
{
    QFETCH(int, payloadLength);
    QFETCH(int, dataLength);
    CAppReplyReport reply = DescriptorReply(7, 1, 0, 9, "Name", dataLength);
    reply.SetPayloadLength(quint8(payloadLength));
    const CAppSetting setting(reply);
    QVERIFY(!setting.m_Valid);
    QCOMPARE(setting.m_Type, quint8(8));
    QCOMPARE(setting.m_Value, quint16(0));
    QVERIFY(setting.m_Name.isEmpty());
}

void tst_CAppSettingList::listValidity()
{
    // An empty list counts as valid, and a single invalid entry makes the whole list invalid.
    CAppSettingList list;
    QVERIFY(list.IsValid());
    list.append(CAppSetting(DescriptorReply(1, 0, 0, 1, "a")));
    QVERIFY(list.IsValid());
    list.append(CAppSetting());
    QVERIFY(!list.IsValid());
}

void tst_CAppSettingList::setValueWidthByType_data()
{
    QTest::addColumn<quint8>("type");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<int>("width");
    QTest::addColumn<quint8>("low");
    QTest::addColumn<quint8>("high");
    QTest::addColumn<quint16>("stored");

    // Types 1, 7 and 200 declare one byte and keep only the low byte, so 0x1234 stores 0x34, with
    // payload byte 1 set to 0; types 3 and 4 write two bytes. SetValueRaw keeps all 16 bits and
    // accepts type 5, yet the length still follows the type, so type 1 raw has length 1 while byte
    // 1 holds 0x12.
    QTest::newRow("type 1") << quint8(1) << false << 1 << quint8(0x34) << quint8(0x00)
                            << quint16(0x34);
    QTest::newRow("type 1 raw") << quint8(1) << true << 1 << quint8(0x34) << quint8(0x12)
                                << quint16(0x1234);
    QTest::newRow("type 3") << quint8(3) << false << 2 << quint8(0x34) << quint8(0x12)
                            << quint16(0x1234);
    QTest::newRow("type 4") << quint8(4) << false << 2 << quint8(0x34) << quint8(0x12)
                            << quint16(0x1234);
    QTest::newRow("type 5 raw") << quint8(5) << true << 2 << quint8(0x34) << quint8(0x12)
                                << quint16(0x1234);
    QTest::newRow("type 7") << quint8(7) << false << 1 << quint8(0x34) << quint8(0x00)
                            << quint16(0x34);
    QTest::newRow("type 200") << quint8(200) << false << 1 << quint8(0x34) << quint8(0x00)
                              << quint16(0x34);
}

void tst_CAppSettingList::setValueWidthByType()
{
    QFETCH(quint8, type);
    QFETCH(bool, raw);
    QFETCH(int, width);
    QFETCH(quint8, low);
    QFETCH(quint8, high);
    QFETCH(quint16, stored);

    // The setting under test is at index 1, behind a type-0 entry at index 0.
    CAppSettingList list = ListWithTypes({0, type});
    CAppSendReport request = WriteRequest();
    const bool filled =
        raw ? list.SetValueRaw(request, 1, 0x1234) : list.SetValue(request, 1, 0x1234);
    QVERIFY(filled);
    QCOMPARE(request.GetCommand(), quint8(0x06));
    // The request keeps its command and gets status 1.
    QCOMPARE(request.GetStatus(), quint8(1));
    QCOMPARE(int(request.GetPayloadLength()), width);
    QCOMPARE(*request.GetPayloadAt(0), low);
    QCOMPARE(*request.GetPayloadAt(1), high);
    QCOMPARE(list.at(1).m_Value, stored);
}

void tst_CAppSettingList::setValueRefusesTypesFiveAndSix()
{
    for (quint8 type : {quint8(5), quint8(6)}) {
        CAppSettingList list = ListWithTypes({type});
        CAppSendReport request = WriteRequest();
        // SetValue refuses types 5 and 6 without touching the request or the stored value, even
        // though SetValueRaw accepts type 5.
        QVERIFY(!list.SetValue(request, 0, 0x1234));
        QCOMPARE(request.GetPayloadLength(), quint8(0));
        QCOMPARE(list.at(0).m_Value, quint16(0));
    }
}

void tst_CAppSettingList::setValueOutsideListSendsNothing()
{
    CAppSettingList list = ListWithTypes({1, 1});
    CAppSendReport request = WriteRequest();
    // Index 2 is one past a two-entry list and -1 is below it, and neither SetValue nor
    // SetValueRaw writes anything for them.
    QVERIFY(!list.SetValue(request, 2, 1));
    QVERIFY(!list.SetValueRaw(request, -1, 1));
    QCOMPARE(request.GetPayloadLength(), quint8(0));
}

void tst_CAppSettingList::getValueTakesBytesZeroAndOne()
{
    CAppSettingList list = ListWithTypes({1, 3});
    CAppReplyReport reply(64);
    reply.SetCommand(0x05);
    // Payload bytes 0xCD then 0xAB read little-endian as 0xABCD, which is also stored in the
    // setting.
    reply.SetPayloadLength(2);
    *reply.GetPayloadAt(0) = 0xCD;
    *reply.GetPayloadAt(1) = 0xAB;
    quint16 value = 0;
    QVERIFY(list.GetValue(reply, 1, value));
    QCOMPARE(value, quint16(0xABCD));
    QCOMPARE(list.at(1).m_Value, quint16(0xABCD));
    // Index 2 is outside the two-entry list, so the read is refused.
    QVERIFY(!list.GetValue(reply, 2, value));
}

void tst_CAppSettingList::getValueRefusesShortOrOversizedPayload()
{
    CAppSettingList list = ListWithTypes({1});
    // Eight data bytes give a capacity of 5. A length of 1 is under the two value bytes and 6 is
    // past the capacity, and on refusal the output keeps its 0x5555.
    CAppReplyReport reply(8);
    quint16 value = 0x5555;
    reply.SetPayloadLength(1);
    QVERIFY(!list.GetValue(reply, 0, value));
    reply.SetPayloadLength(6);
    QVERIFY(!list.GetValue(reply, 0, value));
    QCOMPARE(value, quint16(0x5555));
}

// No application object is created, since these checks run without an event loop.
QTEST_APPLESS_MAIN(tst_CAppSettingList)
#include "tst_cappsettinglist.moc"
