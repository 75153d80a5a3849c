#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Builds Ktf file images (language files and system images) for tests, valid or
// deliberately broken.
//
// Layout (little-endian): byte 0 type, byte 1 marker (0xAA on files the keyboard
// delivers; outside the CRC), bytes 8-11 total length L, bytes 12-13 CRC-16/CCITT-FALSE
// over bytes 0..L-1 with byte 1 and bytes 12-13 taken as 0, bytes 20-21 language id.
// The header is 28 bytes; the body follows it.
//
//   QByteArray german = KtfImageBuilder::languageFile(200).build();
//   QByteArray strings = KtfImageBuilder::systemImage(KtfImageBuilder::StringTableImageType)
//                            .withBodySize(500).build();
//   QByteArray broken = KtfImageBuilder::languageFile(180).buildWithBadCrc();
//
// The CRC here is computed bit by bit (crc16Bitwise), independently of any table-driven
// implementation, so that tests can use it as the oracle.
class KtfImageBuilder
{
public:
    static constexpr int HeaderSize = 28;
    static constexpr int TypeOffset = 0;
    static constexpr int MarkerOffset = 1;
    static constexpr int LengthOffset = 8;
    static constexpr int CrcOffset = 12;
    static constexpr int LanguageIdOffset = 20;
    static constexpr quint8 StoredMarker = 0xAA;
    static constexpr quint8 LanguageFileImageType = 0x01;
    static constexpr quint8 StringTableImageType = 5;
    static constexpr quint8 U2kcTableImageType = 2;
    static constexpr int DefaultLanguageBodySize = 150;
    static constexpr int DefaultSystemImageBodySize = 300;

    // An image with type 0, marker 0xAA, language id 0 and an empty body.
    KtfImageBuilder();

    // A language file for the given id: marker 0xAA, id at offset 20, a body of
    // DefaultLanguageBodySize bytes whose contents depend on the id.
    static KtfImageBuilder languageFile(quint16 languageId);
    // A system image of the given image type (5 the string table, 2 the u2kc table).
    static KtfImageBuilder systemImage(quint8 imageType);

    KtfImageBuilder& withType(quint8 type);
    KtfImageBuilder& withMarker(quint8 marker);
    KtfImageBuilder& withLanguageId(quint16 languageId);
    // A body of the given size filled with a deterministic pattern derived from the seed.
    KtfImageBuilder& withBodySize(int size, quint32 seed = 1);
    KtfImageBuilder& withBody(const QByteArray& body);
    // Sets one header byte (offsets 2-7, 14-19, 22-27 carry nothing the updater reads).
    KtfImageBuilder& withHeaderByte(int offset, quint8 value);
    // Bytes appended after the image, outside its length and CRC.
    KtfImageBuilder& withTrailingBytes(const QByteArray& bytes);

    // A valid image: length field = header + body, correct CRC, then the trailing bytes.
    QByteArray build() const;
    // The valid image with its CRC field changed.
    QByteArray buildWithBadCrc() const;
    // A length field that claims extraBytes more than the buffer holds (CRC over the buffer).
    QByteArray buildWithLengthPastBuffer(int extraBytes = 1) const;
    // The valid image cut to its first size bytes.
    QByteArray buildTruncated(int size) const;
    // build() as base64 text, as the repository serves it; lineLength > 0 wraps the text.
    QByteArray buildBase64(int lineLength = 0) const;

    static QByteArray toBase64(const QByteArray& image, int lineLength = 0);

    // CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, MSB first, no final XOR), bit by bit.
    static quint16 crc16Bitwise(const QByteArray& data, quint16 initial = 0xFFFF);
    // The CRC a Ktf image should carry: over bytes 0..L-1, with byte 1 and 12-13 as 0.
    // The image must hold at least max(14, L) bytes.
    static quint16 imageCrc(const QByteArray& image);
    // The check a receiver makes: at least 14 bytes, L within the buffer, CRC matches.
    static bool isValidImage(const QByteArray& image);
    // Recomputes the CRC field of an image (at least max(14, L) bytes) in place.
    static void stampCrc(QByteArray& image);

    static quint32 lengthField(const QByteArray& image);
    static quint16 crcField(const QByteArray& image);
    static quint16 languageIdField(const QByteArray& image);
    static void putLe16(QByteArray& bytes, int offset, quint16 value);
    static void putLe32(QByteArray& bytes, int offset, quint32 value);
    static quint16 le16(const QByteArray& bytes, int offset);
    static quint32 le32(const QByteArray& bytes, int offset);

private:
    QByteArray headerAndBody() const;

    QByteArray m_header;
    QByteArray m_body;
    QByteArray m_trailing;
};
