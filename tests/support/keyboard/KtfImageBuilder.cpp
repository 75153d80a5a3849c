/*
 * Builds Ktf byte images for tests. Chainable setters fill a 28-byte header and a body, and the
 * build family finishes them: it writes the total length, stamps the CRC, and appends trailing
 * bytes that fall outside both. Each broken variant starts from build() and then corrupts the CRC,
 * overstates the length or cuts the buffer. The static helpers read and write little-endian
 * fields. They return 0, or write nothing, when a field would not fit in the buffer. imageCrc and
 * isValidImage repeat the receiver's check, so tests can compare against them.
 */
#include "KtfImageBuilder.h"

namespace {

// Deterministic fill: the same size and seed always give the same bytes, and a negative size gives
// an empty array. The seed is mixed into the starting state, and each byte is bits 16-23 of a
// linear congruential state that advances once per byte.
QByteArray patternBytes(int size, quint32 seed)
{
    QByteArray bytes(qMax(0, size), '\0');
    quint32 state = seed * 2654435761u + 12345u;
    for (int i = 0; i < bytes.size(); ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

} // namespace

// Every header byte starts at zero except the marker. Type, language id, length and CRC stay 0
// until set or until the image is built.
KtfImageBuilder::KtfImageBuilder() : m_header(HeaderSize, '\0')
{
    m_header[MarkerOffset] = static_cast<char>(StoredMarker);
}

// The body is seeded with the language id, so different languages get different bodies. With the
// default 150-byte body, the built image is 28 + 150 = 178 bytes.
KtfImageBuilder KtfImageBuilder::languageFile(quint16 languageId)
{
    KtfImageBuilder builder;
    builder.withType(LanguageFileImageType)
        .withLanguageId(languageId)
        .withBodySize(DefaultLanguageBodySize, languageId);
    return builder;
}

KtfImageBuilder KtfImageBuilder::systemImage(quint8 imageType)
{
    KtfImageBuilder builder;
    // The body seed depends on the image type, so system images of different types differ in
    // content.
    builder.withType(imageType).withBodySize(DefaultSystemImageBodySize, 1000u + imageType);
    return builder;
}

KtfImageBuilder& KtfImageBuilder::withType(quint8 type)
{
    return withHeaderByte(TypeOffset, type);
}

KtfImageBuilder& KtfImageBuilder::withMarker(quint8 marker)
{
    return withHeaderByte(MarkerOffset, marker);
}

KtfImageBuilder& KtfImageBuilder::withLanguageId(quint16 languageId)
{
    putLe16(m_header, LanguageIdOffset, languageId);
    return *this;
}

KtfImageBuilder& KtfImageBuilder::withBodySize(int size, quint32 seed)
{
    m_body = patternBytes(size, seed);
    return *this;
}

KtfImageBuilder& KtfImageBuilder::withBody(const QByteArray& body)
{
    m_body = body;
    return *this;
}

// Offsets outside 0..27 are ignored. Bytes 8-13 can be set but have no effect, because
// headerAndBody rewrites the length and CRC fields.
KtfImageBuilder& KtfImageBuilder::withHeaderByte(int offset, quint8 value)
{
    if (offset >= 0 && offset < HeaderSize)
        m_header[offset] = static_cast<char>(value);
    return *this;
}

KtfImageBuilder& KtfImageBuilder::withTrailingBytes(const QByteArray& bytes)
{
    m_trailing = bytes;
    return *this;
}

QByteArray KtfImageBuilder::headerAndBody() const
{
    // The length field counts only header and body, so trailing bytes are outside both the length
    // and the CRC. The length must be written first, because imageCrc reads it to decide how many
    // bytes to cover.
    QByteArray image = m_header + m_body;
    putLe32(image, LengthOffset, static_cast<quint32>(image.size()));
    stampCrc(image);
    return image;
}

QByteArray KtfImageBuilder::build() const
{
    return headerAndBody() + m_trailing;
}

QByteArray KtfImageBuilder::buildWithBadCrc() const
{
    QByteArray image = build();
    // XOR with 0x5A5A changes both CRC bytes, so the stored value can never equal the correct CRC.
    putLe16(image, CrcOffset, static_cast<quint16>(crcField(image) ^ 0x5A5A));
    return image;
}

QByteArray KtfImageBuilder::buildWithLengthPastBuffer(int extraBytes) const
{
    QByteArray image = build();
    // An extraBytes value below 1 counts as 1. Example: a 178-byte image with extraBytes 10 claims
    // 188 bytes. Trailing bytes count as part of the buffer here.
    const int claimed = image.size() + qMax(1, extraBytes);
    putLe32(image, LengthOffset, static_cast<quint32>(claimed));
    // CRC over what the buffer holds, so that only the length betrays the image.
    QByteArray covered = image;
    // The CRC is computed on a copy whose length equals the real buffer size, because imageCrc
    // cannot cover bytes that are not there.
    putLe32(covered, LengthOffset, static_cast<quint32>(image.size()));
    putLe16(image, CrcOffset, imageCrc(covered));
    return image;
}

QByteArray KtfImageBuilder::buildTruncated(int size) const
{
    // A negative size gives an empty array. The length field and CRC still describe the full
    // image, so the claimed length exceeds the cut buffer.
    return build().left(qMax(0, size));
}

QByteArray KtfImageBuilder::buildBase64(int lineLength) const
{
    return toBase64(build(), lineLength);
}

QByteArray KtfImageBuilder::toBase64(const QByteArray& image, int lineLength)
{
    const QByteArray text = image.toBase64();
    if (lineLength <= 0)
        return text;
    QByteArray wrapped;
    // Every line, the last included, ends with a newline. Example: 178 bytes give 240 base64
    // characters; with lineLength 76 that is lines of 76, 76, 76 and 12 characters.
    for (int i = 0; i < text.size(); i += lineLength)
        wrapped += text.mid(i, lineLength) + '\n';
    return wrapped;
}

quint16 KtfImageBuilder::crc16Bitwise(const QByteArray& data, quint16 initial)
{
    // Empty data returns the initial value unchanged.
    quint16 crc = initial;
    for (const char byte : data) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool inputBit = (static_cast<quint8>(byte) >> bit) & 1u;
            const bool topBit = (crc & 0x8000u) != 0;
            crc = static_cast<quint16>(crc << 1);
            // XORing the polynomial when the input bit differs from the bit shifted out feeds each
            // data bit in, most significant bit first.
            if (inputBit != topBit)
                crc ^= 0x1021u;
        }
    }
    return crc;
}

quint16 KtfImageBuilder::imageCrc(const QByteArray& image)
{
    // Buffers shorter than 12 bytes give length 0 here, so nothing is covered and the result is
    // 0xFFFF. A length beyond the buffer covers only the bytes present.
    QByteArray covered = image.left(static_cast<int>(lengthField(image)));
    if (covered.size() > MarkerOffset)
        covered[MarkerOffset] = '\0';
    if (covered.size() >= CrcOffset + 2)
        putLe16(covered, CrcOffset, 0);
    return crc16Bitwise(covered);
}

bool KtfImageBuilder::isValidImage(const QByteArray& image)
{
    // At least 14 bytes are needed for the CRC field to exist. A length shorter than the buffer is
    // accepted, which leaves room for trailing bytes.
    if (image.size() <= CrcOffset + 1)
        return false;
    // The comparison is done in 64 bits, so any 32-bit length field compares correctly against the
    // buffer size.
    if (static_cast<quint64>(image.size()) < lengthField(image))
        return false;
    return imageCrc(image) == crcField(image);
}

void KtfImageBuilder::stampCrc(QByteArray& image)
{
    putLe16(image, CrcOffset, imageCrc(image));
}

quint32 KtfImageBuilder::lengthField(const QByteArray& image)
{
    return le32(image, LengthOffset);
}

quint16 KtfImageBuilder::crcField(const QByteArray& image)
{
    return le16(image, CrcOffset);
}

quint16 KtfImageBuilder::languageIdField(const QByteArray& image)
{
    return le16(image, LanguageIdOffset);
}

void KtfImageBuilder::putLe16(QByteArray& bytes, int offset, quint16 value)
{
    if (offset < 0 || offset + 2 > bytes.size())
        return;
    // The low byte comes first: 0x1234 is written as 34 12.
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void KtfImageBuilder::putLe32(QByteArray& bytes, int offset, quint32 value)
{
    if (offset < 0 || offset + 4 > bytes.size())
        return;
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

quint16 KtfImageBuilder::le16(const QByteArray& bytes, int offset)
{
    if (offset < 0 || offset + 2 > bytes.size())
        return 0;
    return static_cast<quint16>(static_cast<quint8>(bytes[offset]) |
                                (static_cast<quint8>(bytes[offset + 1]) << 8));
}

quint32 KtfImageBuilder::le32(const QByteArray& bytes, int offset)
{
    if (offset < 0 || offset + 4 > bytes.size())
        return 0;
    quint32 value = 0;
    // Reads from the highest byte down, shifting left each time, so bytes 78 56 34 12 give
    // 0x12345678.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes[offset + i]);
    return value;
}
