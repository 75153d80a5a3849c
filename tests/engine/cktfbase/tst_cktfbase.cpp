/*
 * Checks CKtfBase's table-driven CRC-16 and its image checks against a bitwise reference that
 * shares no code with them. The helpers fix the image layout the tests rely on: a little-endian
 * 32-bit length L at bytes 8 to 11, and the CRC stored low byte first at bytes 12 and 13. The CRC
 * is taken over the first L bytes, with byte 1 and both CRC bytes counted as zero. MakeValidImage
 * builds random images stamped by that reference, and each test then corrupts, pads, truncates or
 * relocates one before asking IsValid or CalculateCrc for a verdict. Every random source has a
 * fixed seed, so a failing round repeats on every run.
 */
#include "CKtfBase.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QtTest>

#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Straight from the definition of CRC-16/CCITT-FALSE, one bit at a time, so
// that it shares nothing with the table-driven code under test.
quint16 BitwiseCrc(const QByteArray& bytes)
{
    // Initial value 0xFFFF and polynomial 0x1021, with bits taken high first, no reflection and no
    // final XOR; for the nine digits 1 to 9 this gives 0x29B1, the value updateCrc16_checkValue
    // expects.
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        // Each byte enters the top half of the register, and the eight shifts below clock it
        // through, XORing in the polynomial whenever a 1 falls out of bit 15.
        crc ^= static_cast<quint16>(static_cast<quint8>(c) << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<quint16>((crc << 1) ^ 0x1021)
                                 : static_cast<quint16>(crc << 1);
        }
    }
    return crc;
}

// The image is taken by value, so zeroing bytes 1, 12 and 13 changes only this copy; the caller's
// marker and stored CRC stay as they are.
quint16 BitwiseImageCrc(QByteArray image, quint32 length)
{
    image[1] = 0;
    image[12] = 0;
    image[13] = 0;
    return BitwiseCrc(image.left(int(length)));
}

// Writes the length little-endian into bytes 8 to 11: for example 300, which is 0x12C, becomes 2C
// 01 00 00.
void PutLength(QByteArray& image, quint32 length)
{
    for (int i = 0; i < 4; ++i) {
        image[8 + i] = char((length >> (8 * i)) & 0xFF);
    }
}

// Reads the CRC back the way the helpers store it: byte 12 is the low half and byte 13 the high
// half.
quint16 StoredCrc(const QByteArray& image)
{
    return static_cast<quint16>(quint8(image[12]) | (quint8(image[13]) << 8));
}

// data() on a non-const QByteArray detaches a shared buffer first, so writes through this pointer,
// such as CalculateCrc's stamp, reach only this array.
quint8* Bytes(QByteArray& image)
{
    return reinterpret_cast<quint8*>(image.data());
}

// A valid image of the given length: random bytes, the length field, then
// the CRC computed by the independent bitwise reference.
QByteArray MakeValidImage(QRandomGenerator& random, quint32 length, quint32 extra = 0)
{
    // Any extra bytes lie beyond L. They are random like the rest and are not covered by the CRC,
    // which isValid_bytesPastLengthPlayNoPart relies on.
    QByteArray image(int(length + extra), '\0');
    for (char& c : image) {
        c = char(random.bounded(256));
    }
    // The length is written before the CRC is taken, because bytes 8 to 11 are inside the hashed
    // span.
    PutLength(image, length);
    const quint16 crc = BitwiseImageCrc(image, length);
    image[12] = char(crc & 0xFF);
    image[13] = char(crc >> 8);
    return image;
}

} // namespace

// QtTest runs each private slot below as one test function, in declaration order; a slot whose
// name ends in _data supplies the rows for the slot of the same stem.
class tst_CKtfBase : public QObject
{
    Q_OBJECT

private slots:
    void updateCrc16_checkValue();
    void updateCrc16_zeroCountLeavesCrc();
    void updateCrc16_isIncremental();
    void isValid_agreesWithBitwiseReference();
    void isValid_size_data();
    void isValid_size();
    void isValid_bytesPastLengthPlayNoPart();
    void isValid_markerByteNeverMatters();
    void isValid_anyOtherByteFlipBreaksImage();
    void isValid_zeroLength();
    void isValid_leavesImageUntouched();
    void calculateCrc_makesImageValid_data();
    void calculateCrc_makesImageValid();
    void calculateCrc_refusesShortBuffer();
};

void tst_CKtfBase::updateCrc16_checkValue()
{
    const QByteArray digits("123456789");
    quint16 crc = CKtfBase::kCrcInitialValue;
    CKtfBase::UpdateCrc16(&crc, reinterpret_cast<const quint8*>(digits.constData()),
                          quint32(digits.size()));
    QCOMPARE(crc, quint16(0x29B1));
}

void tst_CKtfBase::updateCrc16_zeroCountLeavesCrc()
{
    // A nonzero start value tells apart a register left alone from one reset to the initial value.
    quint16 crc = 0x1234;
    const quint8 byte = 0x55;
    CKtfBase::UpdateCrc16(&crc, &byte, 0);
    QCOMPARE(crc, quint16(0x1234));
}

void tst_CKtfBase::updateCrc16_isIncremental()
{
    const QByteArray text("Kordalis ZORBEL");
    const auto* bytes = reinterpret_cast<const quint8*>(text.constData());
    quint16 whole = 0xFFFF;
    CKtfBase::UpdateCrc16(&whole, bytes, quint32(text.size()));
    quint16 pieces = 0xFFFF;
    // The split after four bytes shows that the register carries all state between calls: feeding
    // 4 bytes and then 11 must equal feeding all 15 at once.
    CKtfBase::UpdateCrc16(&pieces, bytes, 4);
    CKtfBase::UpdateCrc16(&pieces, bytes + 4, quint32(text.size() - 4));
    QCOMPARE(pieces, whole);
    QCOMPARE(whole, BitwiseCrc(text));
}

void tst_CKtfBase::isValid_agreesWithBitwiseReference()
{
    // With a fixed seed the 400 rounds are the same on every run, so the round and length in a
    // failure message can be replayed.
    QRandomGenerator random(20261215);
    for (int round = 0; round < 400; ++round) {
        // Lengths run from 14, the smallest image IsValid accepts, up to 613, and the buffer is
        // exactly L bytes long.
        const quint32 length = 14 + random.bounded(600);
        QByteArray image = MakeValidImage(random, length);
        QVERIFY2(CKtfBase::IsValid(Bytes(image), quint32(image.size())),
                 qPrintable(QStringLiteral("round %1, length %2").arg(round).arg(length)));
        // Zeroing the stored CRC and recomputing it must reproduce the reference bytes exactly, so
        // CalculateCrc agrees with the reference on both the value and its byte order.
        QByteArray restamped = image;
        restamped[12] = restamped[13] = 0;
        QVERIFY(CKtfBase::CalculateCrc(Bytes(restamped), quint32(restamped.size())));
        QCOMPARE(restamped, image);

        // A random corruption below L that touches a CRC-relevant byte must
        // be caught; one in the marker byte must not.
        quint32 position = random.bounded(length);
        // Bytes 8 to 11 are left unjudged: a new length changes how much is hashed or may point
        // past the buffer, so the verdict depends on the value it takes.
        const bool relevant = position != 1 && (position < 8 || position > 11);
        // An XOR with 1 to 255 always changes the byte. A change confined to one byte is an error
        // burst of at most 8 bits, which a 16-bit CRC always detects.
        image[int(position)] = char(image[int(position)] ^ char(1 + random.bounded(255)));
        if (relevant) {
            QVERIFY2(!CKtfBase::IsValid(Bytes(image), quint32(image.size())),
                     qPrintable(QStringLiteral("round %1, byte %2").arg(round).arg(position)));
        } else if (position == 1) {
            // The marker is counted as zero when hashing, so any value there leaves the image
            // valid.
            QVERIFY(CKtfBase::IsValid(Bytes(image), quint32(image.size())));
        }
    }
}

void tst_CKtfBase::isValid_size_data()
{
    QTest::addColumn<quint32>("length");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<bool>("valid");

    // The rows make 14 bytes the floor: 13 bytes fail whatever the length field says, while 14
    // bytes pass when the length fits.
    QTest::newRow("13 bytes, length 13") << 13u << 13u << false;
    QTest::newRow("13 bytes, length 0") << 0u << 13u << false;
    QTest::newRow("14 bytes, length 14") << 14u << 14u << true;
    QTest::newRow("size below length") << 40u << 39u << false;
    QTest::newRow("size equals length") << 40u << 40u << true;
    QTest::newRow("size above length") << 40u << 64u << true;
    // A length near 4 GiB must be refused by comparing it with the 64-byte size, without any read
    // beyond those 64 bytes.
    QTest::newRow("length field huge") << 0xFFFFFFFFu << 64u << false;
}

void tst_CKtfBase::isValid_size()
{
    QFETCH(quint32, length);
    QFETCH(quint32, size);
    QFETCH(bool, valid);

    // Every byte starts as 0x5A, so rows differ only in their length and CRC fields.
    QByteArray image(int(size), '\x5A');
    PutLength(image, length);
    // An image too short for the CRC field gets no stamp: it is refused whatever it holds.
    if (length <= size && size >= 14) {
        const quint16 crc = BitwiseImageCrc(image, length);
        image[12] = char(crc & 0xFF);
        image[13] = char(crc >> 8);
    }
    // In a buffer of exactly size bytes, so that a read past it is caught under ASan
    // (a QByteArray keeps a terminator and often more behind its data).
    const std::unique_ptr<quint8[]> exact(new quint8[size]);
    // Only size bytes are copied; nothing the QByteArray keeps behind its data comes along.
    std::memcpy(exact.get(), image.constData(), size);
    QCOMPARE(CKtfBase::IsValid(exact.get(), size), valid);
}

void tst_CKtfBase::isValid_bytesPastLengthPlayNoPart()
{
    QRandomGenerator random(7);
    // L is 100 in a 150-byte buffer; the 50 bytes after L are then all inverted.
    QByteArray image = MakeValidImage(random, 100, 50);
    QVERIFY(CKtfBase::IsValid(Bytes(image), quint32(image.size())));
    for (int i = 100; i < image.size(); ++i) {
        image[i] = char(~image[i]);
    }
    QVERIFY(CKtfBase::IsValid(Bytes(image), quint32(image.size())));
}

void tst_CKtfBase::isValid_markerByteNeverMatters()
{
    QRandomGenerator random(11);
    QByteArray valid = MakeValidImage(random, 64);
    QByteArray broken = valid;
    // One flipped bit at byte 30, inside L, breaks the CRC. The image must stay broken for every
    // marker value, so no marker can hide the damage.
    broken[30] = char(broken[30] ^ 0x10);
    for (int marker = 0; marker < 256; ++marker) {
        valid[1] = char(marker);
        broken[1] = char(marker);
        QVERIFY(CKtfBase::IsValid(Bytes(valid), 64));
        QVERIFY(!CKtfBase::IsValid(Bytes(broken), 64));
    }
}

void tst_CKtfBase::isValid_anyOtherByteFlipBreaksImage()
{
    QRandomGenerator random(3);
    const QByteArray original = MakeValidImage(random, 48);
    // Every byte except the marker and the length bytes, including both CRC bytes, is flipped one
    // bit at a time on a fresh copy, so flips never add up: 43 bytes times 8 bits gives 344
    // checks.
    for (int position = 0; position < original.size(); ++position) {
        if (position == 1 || (position >= 8 && position <= 11)) {
            continue;
        }
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray image = original;
            image[position] = char(image[position] ^ (1 << bit));
            QVERIFY2(!CKtfBase::IsValid(Bytes(image), 48),
                     qPrintable(QStringLiteral("byte %1 bit %2").arg(position).arg(bit)));
        }
    }
}

void tst_CKtfBase::isValid_zeroLength()
{
    QByteArray image(20, '\x77');
    // With L = 0 nothing is hashed, so the CRC stays at the initial value 0xFFFF, stored as FF FF.
    PutLength(image, 0);
    image[12] = '\xFF';
    image[13] = '\xFF';
    QVERIFY(CKtfBase::IsValid(Bytes(image), 20));
    // With FE as the high byte the stored value becomes 0xFEFF, which no longer matches 0xFFFF.
    image[13] = '\xFE';
    QVERIFY(!CKtfBase::IsValid(Bytes(image), 20));
}

// IsValid must not write to the image, not even for a moment: the image lies in a page that
// may only be read, so any write ends the test with a fault.
void tst_CKtfBase::isValid_leavesImageUntouched()
{
    QRandomGenerator random(5);
    QByteArray valid = MakeValidImage(random, 80);
    // A nonzero marker: zeroing it in place, as the reference does on its own copy, would mean
    // writing to the read-only page.
    valid[1] = '\xAA';
    QByteArray invalid = valid;
    // One inverted byte inside L makes this copy invalid, so both verdicts are tried on a
    // read-only page.
    invalid[40] = char(invalid[40] ^ 0xFF);
    // A single page holds each 80-byte image; the image has to fit in it for the memcpy below.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (const QByteArray* image : {&valid, &invalid}) {
        void* memory =
            mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(memory != MAP_FAILED);
        std::memcpy(memory, image->constData(), size_t(image->size()));
        // From here on the page is read-only, so a write by IsValid raises SIGSEGV instead of
        // passing unnoticed.
        QCOMPARE(mprotect(memory, page, PROT_READ), 0);
        const bool verdict =
            CKtfBase::IsValid(static_cast<const quint8*>(memory), quint32(image->size()));
        // The bytes are copied out before munmap, because the mapping is gone after it.
        const QByteArray after(static_cast<const char*>(memory), int(image->size()));
        munmap(memory, page);
        QCOMPARE(verdict, image == &valid);
        QCOMPARE(after, *image);
    }
}

void tst_CKtfBase::calculateCrc_makesImageValid_data()
{
    QTest::addColumn<quint32>("length");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<char>("marker");

    QTest::newRow("minimum image") << 14u << 14u << '\xAA';
    // L of 5 in 14 bytes: only bytes 0 to 4 are hashed, and the CRC goes to bytes 12 and 13,
    // outside that span.
    QTest::newRow("length below 14") << 5u << 14u << '\x00';
    QTest::newRow("marker 0xAA") << 300u << 300u << '\xAA';
    QTest::newRow("other marker") << 300u << 320u << '\x13';
}

void tst_CKtfBase::calculateCrc_makesImageValid()
{
    QFETCH(quint32, length);
    QFETCH(quint32, size);
    QFETCH(char, marker);

    // Seeding from length and size gives each row its own bytes; the last row, for example, uses
    // 300 * 31 + 320 = 9620.
    QRandomGenerator random(length * 31 + size);
    QByteArray image(int(size), '\0');
    for (char& c : image) {
        c = char(random.bounded(256));
    }
    PutLength(image, length);
    // The marker is set before CalculateCrc and must read back unchanged, so the stamp may not
    // touch byte 1.
    image[1] = marker;
    QVERIFY(CKtfBase::CalculateCrc(Bytes(image), size));
    QCOMPARE(image[1], marker);
    QCOMPARE(StoredCrc(image), BitwiseImageCrc(image, length));
    QVERIFY(CKtfBase::IsValid(Bytes(image), size));
}

void tst_CKtfBase::calculateCrc_refusesShortBuffer()
{
    QByteArray image(32, '\x11');
    // An L of 64 exceeds the 32-byte buffer, so CalculateCrc must return false and write nothing.
    PutLength(image, 64);
    const QByteArray before = image;
    QVERIFY(!CKtfBase::CalculateCrc(Bytes(image), 32));
    QCOMPARE(image, before);
    // A 13-byte buffer cannot even hold byte 13 of the CRC field.
    QVERIFY(!CKtfBase::CalculateCrc(Bytes(image), 13));
    QCOMPARE(image, before);
}

// No QApplication is made, because only plain byte buffers are tested.
QTEST_APPLESS_MAIN(tst_CKtfBase)
#include "tst_cktfbase.moc"
