/*
 * Drives KeyboardFirmware directly with request reports, without any HID device in between. The
 * helpers script the protocol sequences. ask sends one request and unwraps its only reply.
 * readWholeFile opens a read with 0x21 and continues with 0x22 until a reply is empty or refused.
 * upload sends 0x23, polls 0x24 until ready, sends 0x25 chunks and ends with an empty 0x25. The
 * tests cover system information, file reads by slot and by index, uploads and their refusal,
 * settings, guarded raw commands, injected faults and logs read during traffic. Apart from the
 * last test, everything runs on the test thread.
 */
#include "KeyboardFirmware.h"
#include "KeyboardReport.h"
#include "KtfImageBuilder.h"

#include <QtTest>

#include <thread>

namespace {

QByteArray fileAddress(quint8 type, quint8 index)
{
    // The two-byte file address is the file type followed by the index.
    QByteArray address;
    address += static_cast<char>(type);
    address += static_cast<char>(index);
    return address;
}

// The single reply to a request, or an empty report when there is none or more.
KeyboardReport soleReply(const KeyboardResponse& response)
{
    // A response that unplugs counts as no reply, even when it carries reports.
    if (response.reports.size() != 1 || response.unplug)
        return KeyboardReport();
    return KeyboardReport(response.reports.first());
}

KeyboardReport ask(KeyboardFirmware& firmware, const QByteArray& data)
{
    return soleReply(firmware.handleRequest(data));
}

QByteArray readWholeFile(KeyboardFirmware& firmware, quint8 type, quint8 index)
{
    KeyboardReport reply =
        ask(firmware, KeyboardReport::request(0x21, 0, fileAddress(type, index), 0));
    QByteArray content;
    // The loop ends at the first missing, refused or empty reply. A refused start therefore
    // returns empty content. Example: a 178-byte file arrives as 61, 61 and 56 bytes, and a
    // fourth, empty reply stops the loop.
    while (reply.command() != 0 && reply.status() == KeyboardFirmware::StatusOk &&
           reply.payloadLength() > 0) {
        content += reply.payload();
        reply = ask(firmware, KeyboardReport::request(0x22, 0, fileAddress(type, index), 0));
    }
    return content;
}

bool upload(KeyboardFirmware& firmware, quint8 type, quint8 index, const QByteArray& bytes)
{
    // The prepare request (0x23) must report status 1 before any polling starts.
    if (ask(firmware, KeyboardReport::request(0x23, 0, fileAddress(type, index), 0)).status() != 1)
        return false;
    for (int poll = 0;; ++poll) {
        const quint8 status =
            ask(firmware, KeyboardReport::request(0x24, 0, fileAddress(type, index), 0)).status();
        if (status == KeyboardFirmware::StatusOk)
            break;
        // Any status other than busy fails the upload, and so does staying busy beyond about a
        // hundred polls.
        if (status != KeyboardFirmware::StatusBusy || poll > 100)
            return false;
    }
    // Chunks of 61 bytes fill the whole payload of a 64-byte report. An empty file sends no data
    // chunks, only the closing empty 0x25.
    for (int offset = 0; offset < bytes.size(); offset += 61) {
        if (ask(firmware, KeyboardReport::request(0x25, 0, bytes.mid(offset, 61))).status() != 1)
            return false;
    }
    // The status of the empty closing 0x25 is the firmware's verdict on the whole image.
    return ask(firmware, KeyboardReport::request(0x25, 0, QByteArray(), 0)).status() == 1;
}

SimulatedKeyboardOptions withoutLanguages()
{
    SimulatedKeyboardOptions options;
    options.installedLanguages.clear();
    return options;
}

} // namespace

class tst_KeyboardFirmware : public QObject
{
    Q_OBJECT

private slots:
    void systemInformationReply_data();
    void systemInformationReply();
    void secondSystemInformationHasSixteenBytes();
    void languageFilesAreReadBySlotInChunks();
    void chunksFollowTheReportSize();
    void slotsFollowIndexOrder();
    void fileWithoutMarkerDeliversOnlyItsHeader();
    void otherFileTypesAreReadByIndex();
    void readContinueNeedsAnOpenRead_data();
    void readContinueNeedsAnOpenRead();
    void uploadStoresAValidImageAfterBusyPolls();
    void uploadRefusesInvalidImages_data();
    void uploadRefusesInvalidImages();
    void uploadPhasesMustComeInOrder();
    void deleteRemovesAStoredFile();
    void settingDescriptorsEndWithAnEmptyReply();
    void settingWrites_data();
    void settingWrites();
    void echoReturnsThePayload();
    void rawCommandsCheckLengthAndGuard_data();
    void rawCommandsCheckLengthAndGuard();
    void faultsChangeTheReply_data();
    void faultsChangeTheReply();
    void ignoredRequestHasNoEffect();
    void refusedUploadStartBeginsNoUpload();
    void faultAimsAtNumberOccurrenceAndCount();
    void writtenReportLosesItsReportId();
    void logsMayBeReadWhileRequestsArrive();
};

void tst_KeyboardFirmware::systemInformationReply_data()
{
    QTest::addColumn<bool>("oldSoftware");
    QTest::addColumn<int>("payloadLength");
    QTest::newRow("current software") << false << 15;
    QTest::newRow("old software") << true << 16;
}

void tst_KeyboardFirmware::systemInformationReply()
{
    QFETCH(bool, oldSoftware);
    QFETCH(int, payloadLength);
    SimulatedKeyboardOptions options;
    options.oldSoftware = oldSoftware;
    options.serialYear = 2013;
    options.serialMiddle = 5;
    options.serialSequence = 0x1234;
    options.softwareVersion = 12;
    KeyboardFirmware firmware(options);

    // Command 0x00 carries no arguments or payload.
    const KeyboardReport reply = ask(firmware, KeyboardReport::request(0x00));
    QCOMPARE(reply.command(), quint8(0x00));
    QCOMPARE(reply.status(), quint8(1));
    QCOMPARE(int(reply.payloadLength()), payloadLength);
    // The payload bytes follow systemInfoRecord: sequence 0x1234 appears as 34 12, then the middle
    // serial part and the year offset.
    QCOMPARE(reply.payloadByte(0), quint8(0));    // info version: valid
    QCOMPARE(reply.payloadByte(1), quint8(12));   // software version
    QCOMPARE(reply.payloadByte(4), quint8(0x34)); // sequence, little-endian
    QCOMPARE(reply.payloadByte(5), quint8(0x12));
    QCOMPARE(reply.payloadByte(6), quint8(5));
    QCOMPARE(reply.payloadByte(7), quint8(9)); // 2013 - 2004
    QCOMPARE(reply.data().size(), 64);
}

void tst_KeyboardFirmware::secondSystemInformationHasSixteenBytes()
{
    KeyboardFirmware firmware;
    const KeyboardReport reply = ask(firmware, KeyboardReport::request(0x1D));
    QCOMPARE(reply.command(), quint8(0x1D));
    QCOMPARE(reply.status(), quint8(1));
    QCOMPARE(reply.payloadLength(), quint8(16));
}

void tst_KeyboardFirmware::languageFilesAreReadBySlotInChunks()
{
    SimulatedKeyboardOptions options;
    options.installedLanguages = {180, 200};
    KeyboardFirmware firmware(options);

    const KeyboardReport first =
        ask(firmware, KeyboardReport::request(0x21, 0, fileAddress(5, 1), 0));
    QCOMPARE(first.status(), quint8(1));
    QCOMPARE(first.payloadLength(), quint8(61));
    QCOMPARE(KtfImageBuilder::languageIdField(first.payload()), quint16(200));

    QCOMPARE(readWholeFile(firmware, 5, 0), firmware.languageFile(180));
    QCOMPARE(readWholeFile(firmware, 5, 1), firmware.languageFile(200));
    QCOMPARE(firmware.languageFile(200).size(), 178); // three chunks: 61, 61, 56

    const KeyboardReport pastLast =
        ask(firmware, KeyboardReport::request(0x21, 0, fileAddress(5, 2), 0));
    QCOMPARE(pastLast.command(), quint8(0x21));
    QVERIFY(pastLast.status() != 1);
}

void tst_KeyboardFirmware::chunksFollowTheReportSize()
{
    SimulatedKeyboardOptions options;
    options.reportDataSize = 32;
    KeyboardFirmware firmware(options);
    // With 32 data bytes the payload capacity is 29, three fewer than the report size, just as 64
    // gives 61.
    QCOMPARE(firmware.payloadCapacity(), 29);
    // The request is trimmed to the 32 bytes this firmware's reports have.
    QByteArray start = KeyboardReport::request(0x21, 0, fileAddress(5, 0), 0).left(32);
    const KeyboardResponse response = firmware.handleRequest(start);
    QCOMPARE(response.reports.size(), 1);
    const KeyboardReport reply(response.reports.first());
    QCOMPARE(reply.data().size(), 32);
    QCOMPARE(reply.payloadLength(), quint8(29));
}

void tst_KeyboardFirmware::slotsFollowIndexOrder()
{
    SimulatedKeyboardOptions options;
    options.installedLanguages = {265, 150, 200};
    KeyboardFirmware firmware(options);
    QCOMPARE(firmware.installedLanguageIds(), (QList<quint16>{150, 200, 265}));
    // Indices are 150→0, 200→50 and 265→115 (371 mod 256). Slots follow ascending index, not the
    // order given.
    QCOMPARE(firmware.fileIndexes(5), (QList<quint8>{0, 50, 115}));
    const KeyboardReport slot0 =
        ask(firmware, KeyboardReport::request(0x21, 0, fileAddress(5, 0), 0));
    QCOMPARE(KtfImageBuilder::languageIdField(slot0.payload()), quint16(150));
}

void tst_KeyboardFirmware::fileWithoutMarkerDeliversOnlyItsHeader()
{
    KeyboardFirmware firmware(withoutLanguages());
    // The image stays at index 30 but carries marker 0xFF instead of 0xAA.
    firmware.setFile(5, 30, KtfImageBuilder::languageFile(180).withMarker(0xFF).build());
    firmware.installLanguage(200);

    const KeyboardReport header =
        ask(firmware, KeyboardReport::request(0x21, 0, fileAddress(5, 0), 0));
    QCOMPARE(header.status(), quint8(1));
    // A non-delivering file yields only its first 14 bytes, which end with the CRC field. No
    // continuation follows.
    QCOMPARE(header.payloadLength(), quint8(14));
    QCOMPARE(header.payloadByte(1), quint8(0xFF));
    QVERIFY(ask(firmware, KeyboardReport::request(0x22, 0, fileAddress(5, 0), 0)).status() != 1);
    // The next slot is still readable, and only delivering files count as installed.
    QCOMPARE(readWholeFile(firmware, 5, 1), firmware.languageFile(200));
    QCOMPARE(firmware.installedLanguageIds(), (QList<quint16>{200}));
}

void tst_KeyboardFirmware::otherFileTypesAreReadByIndex()
{
    KeyboardFirmware firmware;
    const QByteArray image = KtfImageBuilder::systemImage(2).build();
    firmware.setFile(2, 3, image);
    // Type 2 files are addressed by index, not slot: index 3 holds the image, and index 0 holds
    // nothing.
    QCOMPARE(readWholeFile(firmware, 2, 3), image);
    QVERIFY(ask(firmware, KeyboardReport::request(0x21, 0, fileAddress(2, 0), 0)).status() != 1);
}

void tst_KeyboardFirmware::readContinueNeedsAnOpenRead_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("continuation");
    QTest::newRow("no read started")
        << QByteArray() << KeyboardReport::request(0x22, 0, fileAddress(5, 0), 0);
    QTest::newRow("another file") << KeyboardReport::request(0x21, 0, fileAddress(5, 0), 0)
                                  << KeyboardReport::request(0x22, 0, fileAddress(5, 1), 0);
    // Index 9 holds no file in the default setup, so this start is refused and leaves nothing to
    // continue.
    QTest::newRow("refused start") << KeyboardReport::request(0x21, 0, fileAddress(5, 9), 0)
                                   << KeyboardReport::request(0x22, 0, fileAddress(5, 9), 0);
}

void tst_KeyboardFirmware::readContinueNeedsAnOpenRead()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, continuation);
    KeyboardFirmware firmware;
    // The empty row skips the start request entirely.
    if (!before.isEmpty())
        firmware.handleRequest(before);
    const KeyboardReport reply = ask(firmware, continuation);
    QCOMPARE(reply.command(), quint8(0x22));
    QCOMPARE(reply.status(), KeyboardFirmware::StatusRefused);
}

void tst_KeyboardFirmware::uploadStoresAValidImageAfterBusyPolls()
{
    SimulatedKeyboardOptions options = withoutLanguages();
    options.prepareBusyPolls = 3;
    KeyboardFirmware firmware(options);
    // A 28 + 500 = 528-byte image goes in eight 61-byte chunks and one of 40 bytes, followed by
    // the empty closing 0x25.
    const QByteArray image = KtfImageBuilder::languageFile(230).withBodySize(500).build();
    const quint8 index = KeyboardFlash::languageFileIndex(230);

    QVERIFY(upload(firmware, 5, index, image));
    // Three busy replies and one OK give four polls.
    QCOMPARE(firmware.requestsWithCommand(0x24).size(), 4);
    QCOMPARE(firmware.file(5, index), image);
    QCOMPARE(firmware.installedLanguageIds(), (QList<quint16>{230}));
    QVERIFY(!firmware.isUploadInProgress());
}

void tst_KeyboardFirmware::uploadRefusesInvalidImages_data()
{
    QTest::addColumn<QByteArray>("image");
    // The base image is 178 bytes. The truncated row keeps 100 of them while its length field
    // still claims 178, and the length row claims 10 bytes more than the buffer holds.
    const KtfImageBuilder builder = KtfImageBuilder::languageFile(200);
    QTest::newRow("bad crc") << builder.buildWithBadCrc();
    QTest::newRow("length past buffer") << builder.buildWithLengthPastBuffer(10);
    QTest::newRow("truncated") << builder.buildTruncated(100);
    QTest::newRow("no bytes") << QByteArray();
}

void tst_KeyboardFirmware::uploadRefusesInvalidImages()
{
    QFETCH(QByteArray, image);
    KeyboardFirmware firmware;
    // Language 200 is installed by default, and a refused upload must leave its stored file
    // untouched.
    const QByteArray before = firmware.languageFile(200);
    QVERIFY(!upload(firmware, 5, KeyboardFlash::languageFileIndex(200), image));
    QCOMPARE(firmware.languageFile(200), before);
    QVERIFY(!firmware.isUploadInProgress());
}

void tst_KeyboardFirmware::uploadPhasesMustComeInOrder()
{
    KeyboardFirmware firmware;
    // Data with no prepared upload is refused.
    QCOMPARE(ask(firmware, KeyboardReport::request(0x25, 0, "data")).status(),
             KeyboardFirmware::StatusRefused);
    // Polling before any prepare is refused.
    QCOMPARE(ask(firmware, KeyboardReport::request(0x24, 0, fileAddress(5, 1), 0)).status(),
             KeyboardFirmware::StatusRefused);
    QCOMPARE(ask(firmware, KeyboardReport::request(0x23, 0, fileAddress(5, 1), 0)).status(),
             KeyboardFirmware::StatusOk);
    // Data before the erase has finished, and a prepare for another file, are refused.
    QCOMPARE(ask(firmware, KeyboardReport::request(0x25, 0, "data")).status(),
             KeyboardFirmware::StatusRefused);
    // A repeated prepare for the same file is accepted again.
    QCOMPARE(ask(firmware, KeyboardReport::request(0x23, 0, fileAddress(5, 1), 0)).status(),
             KeyboardFirmware::StatusOk);
    // A poll naming a file other than the prepared one is refused.
    QCOMPARE(ask(firmware, KeyboardReport::request(0x24, 0, fileAddress(5, 2), 0)).status(),
             KeyboardFirmware::StatusRefused);
}

void tst_KeyboardFirmware::deleteRemovesAStoredFile()
{
    KeyboardFirmware firmware;
    QByteArray address = fileAddress(5, KeyboardFlash::languageFileIndex(180));
    // The delete address has a third byte, zero, after type and index.
    address += '\0';
    QCOMPARE(ask(firmware, KeyboardReport::request(0x26, 0, address, 0)).status(),
             KeyboardFirmware::StatusOk);
    QCOMPARE(firmware.installedLanguageIds(), (QList<quint16>{200}));
    // The file is already gone, so a second delete is refused.
    QCOMPARE(ask(firmware, KeyboardReport::request(0x26, 0, address, 0)).status(),
             KeyboardFirmware::StatusRefused);
}

void tst_KeyboardFirmware::settingDescriptorsEndWithAnEmptyReply()
{
    KeyboardFirmware firmware;
    const QList<KeyboardSetting> settings = firmware.settings();
    QCOMPARE(settings.size(), 3);
    // Command 0x04 takes the setting index in report byte 1.
    const KeyboardReport language = ask(firmware, KeyboardReport::request(0x04, 1));
    QCOMPARE(language.status(), quint8(1));
    const QByteArray payload = language.payload();
    // Descriptor payload layout: value at bytes 0-1, type at 2, minimum at 5-6, maximum at 7-8,
    // and from byte 10 the name with a terminating zero. Bytes 3-4 and 9 are the reserved ones.
    QCOMPARE(KtfImageBuilder::le16(payload, 0), settings.at(1).value);
    QCOMPARE(quint8(payload.at(2)), settings.at(1).type);
    QCOMPARE(KtfImageBuilder::le16(payload, 5), settings.at(1).minimum);
    QCOMPARE(KtfImageBuilder::le16(payload, 7), settings.at(1).maximum);
    QCOMPARE(payload.mid(10), QByteArray("Language") + '\0');

    // Index 3 is one past the last of the three settings. It gets status 1 with an empty payload,
    // which marks the end of the list.
    const KeyboardReport end = ask(firmware, KeyboardReport::request(0x04, 3));
    QCOMPARE(end.status(), quint8(1));
    QCOMPARE(end.payloadLength(), quint8(0));
}

void tst_KeyboardFirmware::settingWrites_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("stored");
    // Values are little-endian: e803 is 1000 and 0a00 is 10. In the refused rows 0x10 = 16 exceeds
    // the slot maximum 15 and 10 is below the delay minimum 100, so the old 0 and 500 remain. A
    // missing setting and a missing value are refused as well.
    QTest::newRow("language slot") << 1 << QByteArray::fromHex("01") << 1 << 1;
    QTest::newRow("16-bit delay") << 2 << QByteArray::fromHex("e803") << 1 << 1000;
    QTest::newRow("above maximum") << 1 << QByteArray::fromHex("10") << 0 << 0;
    QTest::newRow("below minimum") << 2 << QByteArray::fromHex("0a00") << 0 << 500;
    QTest::newRow("no such setting") << 3 << QByteArray::fromHex("01") << 0 << 0;
    QTest::newRow("no value") << 1 << QByteArray() << 0 << 0;
}

void tst_KeyboardFirmware::settingWrites()
{
    QFETCH(int, setting);
    QFETCH(QByteArray, value);
    QFETCH(int, status);
    QFETCH(int, stored);
    KeyboardFirmware firmware;
    const KeyboardReport reply =
        ask(firmware, KeyboardReport::request(0x06, quint8(setting), value));
    QCOMPARE(reply.command(), quint8(0x06));
    QCOMPARE(int(reply.status()), status);
    QCOMPARE(int(firmware.settingValue(setting)), stored);

    // Command 0x05 reads back two little-endian bytes, even for an 8-bit setting, and refuses
    // indices past the last setting.
    const KeyboardReport readBack = ask(firmware, KeyboardReport::request(0x05, quint8(setting)));
    if (setting < firmware.settings().size()) {
        QCOMPARE(readBack.payloadLength(), quint8(2));
        QCOMPARE(int(KtfImageBuilder::le16(readBack.payload(), 0)), stored);
    } else {
        QCOMPARE(readBack.status(), KeyboardFirmware::StatusRefused);
    }
}

void tst_KeyboardFirmware::echoReturnsThePayload()
{
    KeyboardFirmware firmware;
    // The payload is cut to 61 bytes, the full payload capacity.
    const QByteArray bytes = QByteArray("echo test bytes").repeated(4).left(61);
    const KeyboardReport reply = ask(firmware, KeyboardReport::request(0x1F, 0, bytes));
    QCOMPARE(reply.status(), quint8(1));
    QCOMPARE(reply.payload(), bytes);
    // An echo with no payload comes back with no payload.
    QCOMPARE(ask(firmware, KeyboardReport::request(0x1F)).payloadLength(), quint8(0));
}

void tst_KeyboardFirmware::rawCommandsCheckLengthAndGuard_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("status");
    const QByteArray guard1E = SimulatedKeyboardOptions::defaultGuard1E();
    const QByteArray guardB1 = SimulatedKeyboardOptions::defaultGuardB1();
    // 0x1E needs its exact 4-byte guard, and a single flipped bit is refused. 0xB1 needs its
    // 2-byte guard followed by one argument byte. The other rows check argument placement and
    // length, and unknown command 0x77 is refused.
    QTest::newRow("1E with guard") << KeyboardReport::request(0x1E, 0, guard1E) << 1;
    QTest::newRow("1E wrong guard")
        << KeyboardReport::request(0x1E, 0, QByteArray::fromHex("00000000")) << 0;
    QTest::newRow("1E guard one byte off")
        << KeyboardReport::request(0x1E, 0, guard1E.left(3) + char(guard1E.at(3) ^ 1)) << 0;
    QTest::newRow("B1 with guard") << KeyboardReport::request(0xB1, 0, guardB1 + char(7)) << 1;
    QTest::newRow("B1 wrong guard")
        << KeyboardReport::request(0xB1, 0, QByteArray::fromHex("000007")) << 0;
    QTest::newRow("B0 argument in byte 1") << KeyboardReport::request(0xB0, 9) << 1;
    QTest::newRow("B5 one byte") << KeyboardReport::request(0xB5, 0, QByteArray(1, '\1')) << 1;
    QTest::newRow("B6 length 2") << KeyboardReport::request(0xB6, 0, QByteArray(2, '\0')) << 0;
    QTest::newRow("B7 five bytes")
        << KeyboardReport::request(0xB7, 0, QByteArray("\1\2\3\4\5", 5)) << 1;
    QTest::newRow("B9 two bytes") << KeyboardReport::request(0xB9, 7, QByteArray("\2\1", 2)) << 1;
    QTest::newRow("unknown 77") << KeyboardReport::request(0x77) << 0;
}

void tst_KeyboardFirmware::rawCommandsCheckLengthAndGuard()
{
    QFETCH(QByteArray, data);
    QFETCH(int, status);
    KeyboardFirmware firmware;
    const KeyboardReport reply = ask(firmware, data);
    // Even a refused reply carries the request's command byte.
    QCOMPARE(reply.command(), quint8(data.at(0)));
    QCOMPARE(int(reply.status()), status);
}

void tst_KeyboardFirmware::faultsChangeTheReply_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("reports");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("payloadLength");
    QTest::addColumn<bool>("unplug");
    using K = KeyboardFault::Kind;
    // Kind -1 adds no fault, so the unfaulted reply (15 payload bytes, status 1) is the baseline
    // the other rows change.
    QTest::newRow("none") << -1 << 1 << 0 << 0 << 1 << 15 << false;
    QTest::newRow("no reply") << int(K::NoReply) << 0 << 0 << 0 << 0 << 0 << false;
    QTest::newRow("late reply") << int(K::LateReply) << 1 << 1500 << 0 << 1 << 15 << false;
    QTest::newRow("other code") << int(K::ReplyCode) << 1 << 0 << 0x1D << 1 << 15 << false;
    // A forced status 3 reply carries no payload.
    QTest::newRow("refusing status") << int(K::ReplyStatus) << 1 << 0 << 0 << 3 << 0 << false;
    QTest::newRow("oversized") << int(K::OversizedPayload) << 1 << 0 << 0 << 1 << 200 << false;
    // flood(10) yields 11 reports: ten extra ones, then the real reply.
    QTest::newRow("flood") << int(K::Flood) << 11 << 0 << 0 << 1 << 15 << false;
    QTest::newRow("unplug") << int(K::Unplug) << 0 << 0 << 0 << 0 << 0 << true;
}

void tst_KeyboardFirmware::faultsChangeTheReply()
{
    QFETCH(int, kind);
    QFETCH(int, reports);
    QFETCH(int, delayMs);
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(int, payloadLength);
    QFETCH(bool, unplug);
    KeyboardFirmware firmware;
    switch (static_cast<KeyboardFault::Kind>(kind)) {
    case KeyboardFault::Kind::NoReply:
        firmware.addFault(KeyboardFault::noReply().onCommand(0x00));
        break;
    case KeyboardFault::Kind::LateReply:
        firmware.addFault(KeyboardFault::lateReply(1500).onCommand(0x00));
        break;
    case KeyboardFault::Kind::ReplyCode:
        firmware.addFault(KeyboardFault::replyWithCode(0x1D).onCommand(0x00));
        break;
    case KeyboardFault::Kind::ReplyStatus:
        firmware.addFault(KeyboardFault::replyWithStatus(3).onCommand(0x00));
        break;
    case KeyboardFault::Kind::OversizedPayload:
        firmware.addFault(KeyboardFault::oversizedPayload(200).onCommand(0x00));
        break;
    case KeyboardFault::Kind::Flood:
        firmware.addFault(KeyboardFault::flood(10).onCommand(0x00));
        break;
    case KeyboardFault::Kind::Unplug:
        firmware.addFault(KeyboardFault::unplug().onCommand(0x00));
        break;
    default:
        break;
    }
    // A fault aimed at another command leaves this one alone.
    firmware.addFault(KeyboardFault::noReply().onCommand(0x05));

    const KeyboardResponse response = firmware.handleRequest(KeyboardReport::request(0x00));
    QCOMPARE(response.reports.size(), reports);
    QCOMPARE(response.delayMs, delayMs);
    QCOMPARE(response.unplug, unplug);
    if (reports == 0)
        return;
    for (int i = 0; i < reports - 1; ++i)
        QCOMPARE(quint8(response.reports.at(i).at(0)), quint8(0xE0));
    const KeyboardReport reply(response.reports.last());
    QCOMPARE(int(reply.command()), code);
    QCOMPARE(int(reply.status()), status);
    QCOMPARE(int(reply.payloadLength()), payloadLength);
}

void tst_KeyboardFirmware::ignoredRequestHasNoEffect()
{
    KeyboardFirmware firmware;
    firmware.addFault(KeyboardFault::ignoreRequest().onCommand(0x06));
    const KeyboardResponse response =
        firmware.handleRequest(KeyboardReport::request(0x06, 1, "\x01"));
    // An ignored request gets no reply and changes nothing, yet it is still logged and counted.
    QVERIFY(response.reports.isEmpty());
    QCOMPARE(firmware.settingValue(1), quint16(0));
    QCOMPARE(firmware.requestCount(), 1);

    // So does a refused one.
    firmware.clearFaults();
    firmware.addFault(KeyboardFault::replyWithStatus(0).onCommand(0x06));
    // A forced status 0 reply also leaves the slot at 0.
    QCOMPARE(ask(firmware, KeyboardReport::request(0x06, 1, "\x01")).status(), quint8(0));
    QCOMPARE(firmware.settingValue(1), quint16(0));

    // A forced success leaves the firmware's own verdict in force: nothing is stored.
    firmware.clearFaults();
    firmware.addFault(KeyboardFault::replyWithStatus(1).onCommand(0x25));
    // Every 0x25 is forced to status 1, so upload() reports success for a bad-CRC image, yet index
    // 9 stays empty.
    QVERIFY(upload(firmware, 5, 9, KtfImageBuilder::languageFile(159).buildWithBadCrc()));
    QVERIFY(!firmware.hasFile(5, 9));

    // A lost reply, by contrast, leaves the write done.
    firmware.clearFaults();
    firmware.addFault(KeyboardFault::noReply().onCommand(0x06));
    QVERIFY(firmware.handleRequest(KeyboardReport::request(0x06, 1, "\x01")).reports.isEmpty());
    // The write of 1 took effect even though its reply was lost.
    QCOMPARE(firmware.settingValue(1), quint16(1));
}

void tst_KeyboardFirmware::refusedUploadStartBeginsNoUpload()
{
    KeyboardFirmware firmware;
    // times(1) refuses only the first 0x23, so the second starts an upload.
    firmware.addFault(KeyboardFault::refuseUploadStart().times(1));
    QCOMPARE(ask(firmware, KeyboardReport::request(0x23, 0, fileAddress(5, 1), 0)).status(),
             KeyboardFirmware::StatusRefused);
    QVERIFY(!firmware.isUploadInProgress());
    QCOMPARE(ask(firmware, KeyboardReport::request(0x23, 0, fileAddress(5, 1), 0)).status(),
             KeyboardFirmware::StatusOk);
    QVERIFY(firmware.isUploadInProgress());
}

void tst_KeyboardFirmware::faultAimsAtNumberOccurrenceAndCount()
{
    KeyboardFirmware firmware;
    firmware.addFault(KeyboardFault::replyWithStatus(9).atRequest(3));
    // Requests are numbered from 1. The second fault skips the first 0x1F and then hits the next
    // two, requests 2 and 3. The first fault gives status 9 at request 3, and the later-added
    // status 7 prevails there.
    firmware.addFault(KeyboardFault::replyWithStatus(7).onCommand(0x1F).skipFirst(1).times(2));
    QList<int> statuses;
    for (int i = 0; i < 6; ++i)
        statuses.append(ask(firmware, KeyboardReport::request(0x1F)).status());
    // Request 3 meets both faults; they apply in the order they were added.
    QCOMPARE(statuses, (QList<int>{1, 7, 7, 1, 1, 1}));
}

void tst_KeyboardFirmware::writtenReportLosesItsReportId()
{
    KeyboardFirmware firmware;
    // The written report is 65 bytes: report id 0 followed by 64 data bytes.
    const QByteArray written = QByteArray(1, '\0') + KeyboardReport::request(0x1F, 0, "abc");
    QCOMPARE(written.size(), 65);
    const KeyboardReport reply = soleReply(firmware.handleWrittenReport(written));
    QCOMPARE(reply.payload(), QByteArray("abc"));
    const KeyboardReport logged = firmware.requests().first();
    QCOMPARE(logged.number(), 1);
    QCOMPARE(logged.written(), written);
    // The log keeps both forms: the report as written, and its data without the report id.
    QCOMPARE(logged.data(), written.mid(1));
}

void tst_KeyboardFirmware::logsMayBeReadWhileRequestsArrive()
{
    KeyboardFirmware firmware;
    const int total = 2000;
    // A feeder thread sends 2000 read requests and records 2000 sent reports. Meanwhile the test
    // thread reads the logs, lists languages and adds faults.
    std::thread feeder([&] {
        for (int i = 0; i < total; ++i) {
            firmware.handleRequest(
                KeyboardReport::request(0x21, 0, fileAddress(5, quint8(i % 3)), 0));
            firmware.recordSentReport(KeyboardReport::request(0x1F));
        }
    });
    int lastSeen = 0;
    int faultsAdded = 0;
    while (lastSeen < total) {
        const QList<KeyboardReport> log = firmware.requests();
        // The request log may only grow between reads.
        QVERIFY(log.size() >= lastSeen);
        lastSeen = static_cast<int>(log.size());
        firmware.installedLanguageIds();
        if (faultsAdded++ < 20)
            firmware.addFault(KeyboardFault::replyWithStatus(1).atRequest(lastSeen + 5));
    }
    feeder.join();
    // After the join, both logs hold exactly one entry per feeder iteration, and the last request
    // is numbered 2000.
    QCOMPARE(firmware.requestCount(), total);
    QCOMPARE(firmware.sentReportCount(), total);
    QCOMPARE(firmware.requests().last().number(), total);
}

QTEST_GUILESS_MAIN(tst_KeyboardFirmware)
#include "tst_keyboardfirmware.moc"
