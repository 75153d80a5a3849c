/*
 * Wraps the 16-byte system-information reply and reads versions and a serial number from fixed
 * byte positions. A record counts as valid only while byte 0 is zero. The constructor sets that
 * byte to 0xFF, so the version and serial getters answer zero or an all-zero serial until SetBytes
 * or SetByte fills the record. ToString formats whatever bytes are present.
 */
#include "CSystemInfo.h"

#include <cstring>

namespace KORCOMM {

namespace {
constexpr int InfoVersionByte = 0;
constexpr int SoftwareVersionByte = 1;
constexpr int HardwareVersionByte = 2;
constexpr int SequenceLowByte = 4;
constexpr int SequenceHighByte = 5;
constexpr int SerialMiddleByte = 6;
constexpr int SerialYearByte = 7;
constexpr int SerialYearBase = 2004;
constexpr quint8 NotFilledInfoVersion = 0xFF;
} // namespace

CSystemInfo::CSystemInfo()
{
    std::memset(m_Data, 0, sizeof m_Data);
    m_Data[InfoVersionByte] = NotFilledInfoVersion;
}

CSystemInfo::~CSystemInfo() = default;

bool CSystemInfo::IsValid() const
{
    return m_Data[InfoVersionByte] == 0;
}

quint8 CSystemInfo::GetSoftwareVersion() const
{
    return IsValid() ? m_Data[SoftwareVersionByte] : 0;
}

quint8 CSystemInfo::GetHardwareVersion() const
{
    return IsValid() ? m_Data[HardwareVersionByte] : 0;
}

QString CSystemInfo::GetSerialNumber() const
{
    if (!IsValid()) {
        return QStringLiteral("0000-00-00000");
    }
    // Example: byte 7 = 20, byte 6 = 3 and bytes 4 and 5 = 0x39 and 0x30 give sequence 0x3039 =
    // 12345, and so the serial 2024-03-12345.
    return QString::asprintf("%04d-%02d-%05d", GetSerialYear(), int(m_Data[SerialMiddleByte]),
                             int(GetSequenceNumber()));
}

QString CSystemInfo::ToString() const
{
    // Unlike the getters this does not check validity; a software byte of 12 prints as 1.2.
    const int software = m_Data[SoftwareVersionByte];
    const int hardware = m_Data[HardwareVersionByte];
    return QString::asprintf(
        "siv:\t%d\t\tsw:\t%d.%d\nhw:\t%d.%d\t\tfeat.:\t%s\nserial:\t%04d%02d%05d",
        int(m_Data[InfoVersionByte]), software / 10, software % 10, hardware / 10, hardware % 10,
        "standard", GetSerialYear(), int(m_Data[SerialMiddleByte]), int(GetSequenceNumber()));
}

quint8 CSystemInfo::GetByte(int index) const
{
    return (index >= 0 && index < Size) ? m_Data[index] : 0;
}

void CSystemInfo::SetByte(int index, quint8 value)
{
    if (index >= 0 && index < Size) {
        m_Data[index] = value;
    }
}

void CSystemInfo::SetBytes(const quint8* bytes, int count)
{
    if (!bytes || count <= 0) {
        return;
    }
    std::memcpy(m_Data, bytes, size_t(qMin(count, Size)));
}

quint16 CSystemInfo::GetSequenceNumber() const
{
    return quint16(m_Data[SequenceLowByte] | (m_Data[SequenceHighByte] << 8));
}

int CSystemInfo::GetSerialYear() const
{
    return SerialYearBase + m_Data[SerialYearByte];
}

} // namespace KORCOMM
