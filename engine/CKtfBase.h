#ifndef CKTFBASE_H
#define CKTFBASE_H

#include <QtGlobal>

// The Ktf file image: a byte image whose little-endian header carries the
// file type, the total length and a CRC-16 over the image. Language files and
// system images travel in this format from the repository to the keyboard.
//
// Header offsets used here:
//   0      file type
//   1      marker byte, outside the CRC (counts as 0)
//   8..11  total length L of the image, CRC over bytes 0 .. L-1
//   12..13 CRC-16/CCITT-FALSE of the image (counts as 0)
//   20..21 language id (language files only)
class CKtfBase
{
public:
    static constexpr quint32 kMinimumSize = 14;
    static constexpr quint32 kMarkerOffset = 1;
    static constexpr quint32 kLengthOffset = 8;
    static constexpr quint32 kCrcOffset = 12;
    static constexpr quint32 kLanguageIdOffset = 20;
    static constexpr quint16 kCrcInitialValue = 0xFFFF;

    virtual ~CKtfBase() = default;

    // The file type that a concrete image kind stands for.
    virtual quint8 GetFileType() const = 0;

    // Folds count bytes into the running CRC (polynomial 0x1021, MSB first).
    static void UpdateCrc16(quint16* crc, const quint8* data, quint32 count);

    // True when the image of size bytes carries the CRC of its first L bytes.
    // The image is only read.
    static bool IsValid(const quint8* image, quint32 size);

    // Stores the CRC of the image at offset 12. Refuses (false, nothing
    // written) an image shorter than 14 bytes or than its length field.
    static bool CalculateCrc(quint8* image, quint32 size);

private:
    static quint32 ReadLength(const quint8* image);
    static quint16 ReadStoredCrc(const quint8* image);
    static quint16 ComputeImageCrc(const quint8* image, quint32 length);
};

#endif // CKTFBASE_H
