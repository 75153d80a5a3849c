/*
 * Checks the test helper that builds keyboard file images: a header carrying a type byte, a marker
 * byte, a length field holding the whole image size, a language field and a CRC stored low byte
 * first, followed by a body. The CRC routine is pinned against fixed results first. Images from
 * the builder's factories are then checked field by field. The spoiled variants the builder can
 * make (bad CRC, overlong length, truncation, trailing bytes, changed marker) are fed to
 * isValidImage to pin which ones it accepts. Base64 output is decoded and compared with the binary
 * build.
 */
#include "KtfImageBuilder.h"

#include <QtTest>

class tst_KtfImageBuilder : public QObject
{
    Q_OBJECT

private slots:
    void crcMatchesPublishedValues_data();
    void crcMatchesPublishedValues();
    void languageFileHasStoredLayout();
    void headerOnlyImageMatchesGoldenCrc();
    void systemImagesCarryTheirType_data();
    void systemImagesCarryTheirType();
    void validityVerdicts_data();
    void validityVerdicts();
    void everyCoveredByteFlipBreaksTheImage();
    void markerByteIsOutsideTheCrc();
    void zeroLengthImageIsValidOnlyWithInitialCrc();
    void base64RoundTrips_data();
    void base64RoundTrips();
};

// Each row pairs an input with its expected 16-bit result. The empty row shows that the routine
// returns its starting value 0xFFFF unchanged when there is nothing to process, which is the same
// value a zero-length image must carry.
void tst_KtfImageBuilder::crcMatchesPublishedValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // The counting row holds every byte value 0 to 255 once, so every possible byte passes through
    // the routine.
    QByteArray counting;
    for (int i = 0; i < 256; ++i)
        counting += static_cast<char>(i);
    QTest::newRow("check value") << QByteArray("123456789") << 0x29B1;
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    QTest::newRow("A") << QByteArray("A") << 0xB915;
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0xE1F0;
    QTest::newRow("0..255") << counting << 0x3FBD;
}

void tst_KtfImageBuilder::crcMatchesPublishedValues()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(int(KtfImageBuilder::crc16Bitwise(data)), crc);
}

void tst_KtfImageBuilder::languageFileHasStoredLayout()
{
    // The body size excludes the header, so 40 body bytes give HeaderSize + 40 bytes in all. The
    // length field holds that full total, not the body size.
    const QByteArray image = KtfImageBuilder::languageFile(200).withBodySize(40).build();
    QCOMPARE(image.size(), KtfImageBuilder::HeaderSize + 40);
    // Byte 1 is the marker that the builder sets to 0xAA by default.
    QCOMPARE(quint8(image.at(1)), quint8(0xAA));
    QCOMPARE(KtfImageBuilder::languageIdField(image), quint16(200));
    QCOMPARE(KtfImageBuilder::lengthField(image), quint32(image.size()));
    QVERIFY(KtfImageBuilder::isValidImage(image));
    // Different languages get different bodies, so a mix-up shows.
    QVERIFY(KtfImageBuilder::languageFile(180).build().mid(28) !=
            KtfImageBuilder::languageFile(200).build().mid(28));
}

void tst_KtfImageBuilder::headerOnlyImageMatchesGoldenCrc()
{
    // Header of type 1, marker 0xAA, length 28, language 200; CRC from an outside tool.
    const QByteArray image = KtfImageBuilder::languageFile(200).withBody(QByteArray()).build();
    // With an empty body the image is the header alone, so a header takes 28 bytes.
    QCOMPARE(image.size(), 28);
    QCOMPARE(KtfImageBuilder::crcField(image), quint16(0x9DA6));
    // The CRC is stored low byte first at offsets 12 and 13, so 0x9DA6 appears as A6 then 9D.
    QCOMPARE(quint8(image.at(12)), quint8(0xA6));
    QCOMPARE(quint8(image.at(13)), quint8(0x9D));
}

void tst_KtfImageBuilder::systemImagesCarryTheirType_data()
{
    QTest::addColumn<int>("imageType");
    QTest::newRow("string table") << int(KtfImageBuilder::StringTableImageType);
    QTest::newRow("u2kc table") << int(KtfImageBuilder::U2kcTableImageType);
}

void tst_KtfImageBuilder::systemImagesCarryTheirType()
{
    QFETCH(int, imageType);
    // A system image puts the given type in byte 0 and gets a default body size unless
    // withBodySize overrides it.
    const QByteArray image = KtfImageBuilder::systemImage(quint8(imageType)).build();
    QCOMPARE(int(quint8(image.at(0))), imageType);
    QCOMPARE(image.size(),
             KtfImageBuilder::HeaderSize + KtfImageBuilder::DefaultSystemImageBodySize);
    QVERIFY(KtfImageBuilder::isValidImage(image));
}

void tst_KtfImageBuilder::validityVerdicts_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("valid");
    // Every spoiled variant comes from one builder, so each row differs from the valid image only
    // in the defect it names.
    const KtfImageBuilder builder = KtfImageBuilder::languageFile(181);
    QTest::newRow("valid") << builder.build() << true;
    QTest::newRow("bad crc") << builder.buildWithBadCrc() << false;
    QTest::newRow("length past buffer") << builder.buildWithLengthPastBuffer() << false;
    QTest::newRow("length far past buffer") << builder.buildWithLengthPastBuffer(100000) << false;
    QTest::newRow("truncated by one")
        << builder.buildTruncated(builder.build().size() - 1) << false;
    // Thirteen bytes end inside the CRC field at offsets 12 and 13, so even the stored checksum is
    // incomplete.
    QTest::newRow("truncated to 13") << builder.buildTruncated(13) << false;
    QTest::newRow("empty") << QByteArray() << false;
    // Bytes after the declared length are not checked, so appended junk still passes.
    QTest::newRow("trailing bytes ignored")
        << KtfImageBuilder::languageFile(181).withTrailingBytes("garbage").build() << true;
}

void tst_KtfImageBuilder::validityVerdicts()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, valid);
    QCOMPARE(KtfImageBuilder::isValidImage(image), valid);
}

void tst_KtfImageBuilder::everyCoveredByteFlipBreaksTheImage()
{
    // Flips bit 0 of each byte in turn. Every byte outside the marker and the four length bytes
    // must be checked, and that includes the CRC field itself, since a changed stored CRC no
    // longer matches the computed one.
    const QByteArray image = KtfImageBuilder::systemImage(2).withBodySize(20).build();
    for (int offset = 0; offset < image.size(); ++offset) {
        if (offset == KtfImageBuilder::MarkerOffset ||
            (offset >= KtfImageBuilder::LengthOffset && offset < KtfImageBuilder::LengthOffset + 4))
            continue;
        QByteArray broken = image;
        broken[offset] = static_cast<char>(broken.at(offset) ^ 0x01);
        QVERIFY2(!KtfImageBuilder::isValidImage(broken), qPrintable(QString::number(offset)));
    }
}

void tst_KtfImageBuilder::markerByteIsOutsideTheCrc()
{
    // Changing only the marker leaves the stored CRC equal and the image valid, which shows the
    // checksum does not cover byte 1.
    const QByteArray stored = KtfImageBuilder::languageFile(200).build();
    const QByteArray unmarked = KtfImageBuilder::languageFile(200).withMarker(0x00).build();
    QCOMPARE(KtfImageBuilder::crcField(stored), KtfImageBuilder::crcField(unmarked));
    QVERIFY(KtfImageBuilder::isValidImage(unmarked));
}

void tst_KtfImageBuilder::zeroLengthImageIsValidOnlyWithInitialCrc()
{
    // Builds a 20-byte buffer of filler with a declared length of 0. The checksum then covers no
    // bytes, so only the initial 0xFFFF matches and 0xFFFE fails.
    QByteArray image(20, '\x33');
    KtfImageBuilder::putLe32(image, KtfImageBuilder::LengthOffset, 0);
    KtfImageBuilder::putLe16(image, KtfImageBuilder::CrcOffset, 0xFFFF);
    QVERIFY(KtfImageBuilder::isValidImage(image));
    KtfImageBuilder::putLe16(image, KtfImageBuilder::CrcOffset, 0xFFFE);
    QVERIFY(!KtfImageBuilder::isValidImage(image));
}

void tst_KtfImageBuilder::base64RoundTrips_data()
{
    QTest::addColumn<int>("lineLength");
    QTest::newRow("one line") << 0;
    QTest::newRow("wrapped at 76") << 76;
}

void tst_KtfImageBuilder::base64RoundTrips()
{
    QFETCH(int, lineLength);
    const KtfImageBuilder builder = KtfImageBuilder::languageFile(265);
    // A line length of 0 gives one unbroken line, while 76 wraps with newlines. fromBase64 in its
    // default mode skips those newlines when decoding.
    const QByteArray text = builder.buildBase64(lineLength);
    QCOMPARE(text.contains('\n'), lineLength > 0);
    QCOMPARE(QByteArray::fromBase64(text), builder.build());
}

QTEST_GUILESS_MAIN(tst_KtfImageBuilder)
#include "tst_ktfimagebuilder.moc"
