#pragma once

#include <QString>
#include <QtGlobal>

namespace KORCOMM {

// The keyboard's system information, 16 bytes in reply order:
//   0 info version (valid only when 0), 1 software version, 2 hardware
//   version (two decimal digits each, 12 reads 1.2), 4-5 serial sequence
//   number, 6 serial middle field, 7 serial year minus 2004.
// In the record filled by command 0x00, byte 15 is where the caller may keep
// whether the keyboard answered with 16 bytes (old keyboard software).
class CSystemInfo
{
public:
    static constexpr int Size = 16;
    static constexpr int LongReplyFlagByte = 15;

    // An unfilled record reads as not valid.
    CSystemInfo();
    virtual ~CSystemInfo();

    bool IsValid() const;
    quint8 GetSoftwareVersion() const;
    quint8 GetHardwareVersion() const;
    QString GetSerialNumber() const;
    QString ToString() const;

    quint8 GetByte(int index) const;
    void SetByte(int index, quint8 value);
    // Copies count bytes (clipped to the record) to the start of the record.
    void SetBytes(const quint8* bytes, int count);
    const quint8* GetData() const { return m_Data; }

private:
    quint16 GetSequenceNumber() const;
    int GetSerialYear() const;

    quint8 m_Data[Size];
};

} // namespace KORCOMM
