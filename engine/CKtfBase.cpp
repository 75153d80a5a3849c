/*
 * Computes and checks the CRC-16 of Ktf images. A 256-entry table built at compile time drives
 * FoldByte, which folds one byte at a time. UpdateCrc16 applies it over a caller's buffer, and
 * ComputeImageCrc applies it over an image, reading the marker and CRC bytes as zero. IsValid and
 * CalculateCrc both refuse an image below the minimum size or shorter than its length field;
 * IsValid then compares the stored CRC, and CalculateCrc writes it.
 */
#include "CKtfBase.h"

#include <array>

namespace {

constexpr quint16 kPolynomial = 0x1021;

constexpr std::array<quint16, 256> MakeCrcTable()
{
    std::array<quint16, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        // Entry for one byte: it is shifted into the top of 16 bits and pushed through 8
        // polynomial steps. For value 1, 0x100 reaches 0x8000 after 7 shifts, and the 8th gives
        // 0x10000 ^ 0x1021, masked to 0x1021.
        unsigned crc = value << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? ((crc << 1) ^ kPolynomial) : (crc << 1);
        }
        table[value] = static_cast<quint16>(crc & 0xFFFF);
    }
    return table;
}

constexpr std::array<quint16, 256> kCrcTable = MakeCrcTable();

// Two entries are checked at compile time, so a change to the polynomial or the loop fails the
// build.
static_assert(kCrcTable[1] == 0x1021 && kCrcTable[255] == 0x1EF0,
              "CRC-16/CCITT table does not match the published one");

quint16 FoldByte(quint16 crc, quint8 byte)
{
    // One byte, MSB first. For example, crc 0xFFFF and byte 0x00 take index 0xFF, giving (0xFFFF00
    // ^ 0x1EF0) cut to 16 bits = 0xE1F0.
    return static_cast<quint16>((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFF]);
}

} // namespace

void CKtfBase::UpdateCrc16(quint16* crc, const quint8* data, quint32 count)
{
    // With no crc nothing is written. Null data is accepted only when count is 0, and then the
    // value is left as it was.
    if (!crc || (!data && count > 0)) {
        return;
    }
    quint16 value = *crc;
    for (quint32 i = 0; i < count; ++i) {
        value = FoldByte(value, data[i]);
    }
    *crc = value;
}

quint32 CKtfBase::ReadLength(const quint8* image)
{
    const quint8* p = image + kLengthOffset;
    // Little-endian: bytes 00 00 01 00 read as 0x00010000 = 65536.
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

quint16 CKtfBase::ReadStoredCrc(const quint8* image)
{
    const quint8* p = image + kCrcOffset;
    // Low byte first, the same order CalculateCrc writes.
    return static_cast<quint16>(p[0] | (p[1] << 8));
}

// The CRC of bytes 0 .. length-1 with the marker byte and the CRC field taken
// as 0, computed without touching the image.
quint16 CKtfBase::ComputeImageCrc(const quint8* image, quint32 length)
{
    quint16 crc = kCrcInitialValue;
    for (quint32 i = 0; i < length; ++i) {
        // Because the CRC bytes count as zero, the stored value never feeds into its own
        // computation. CalculateCrc and IsValid therefore get the same result on the same image.
        const bool zeroed = i == kMarkerOffset || i == kCrcOffset || i == kCrcOffset + 1;
        crc = FoldByte(crc, zeroed ? quint8(0) : image[i]);
    }
    return crc;
}

bool CKtfBase::IsValid(const quint8* image, quint32 size)
{
    if (!image || size < kMinimumSize) {
        return false;
    }
    const quint32 length = ReadLength(image);
    // Refusing a length beyond size keeps ComputeImageCrc's loop inside the buffer.
    if (size < length) {
        return false;
    }
    return ReadStoredCrc(image) == ComputeImageCrc(image, length);
}

bool CKtfBase::CalculateCrc(quint8* image, quint32 size)
{
    if (!image || size < kMinimumSize) {
        return false;
    }
    const quint32 length = ReadLength(image);
    if (size < length) {
        return false;
    }
    const quint16 crc = ComputeImageCrc(image, length);
    // Stored little-endian at 12 and 13, which is where ReadStoredCrc reads it back.
    image[kCrcOffset] = static_cast<quint8>(crc & 0xFF);
    image[kCrcOffset + 1] = static_cast<quint8>(crc >> 8);
    return true;
}
