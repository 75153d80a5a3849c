/*
 * Parses one setting descriptor from a reply payload: ten fixed bytes whose 16-bit fields are
 * little-endian, then an optional name.
 */
#include "CAppSetting.h"

#include "CAppReplyReport.h"

namespace {
quint16 ReadLittleEndian16(const quint8* bytes)
{
    return quint16(bytes[0] | (bytes[1] << 8));
}
} // namespace

CAppSetting::CAppSetting(const KORCOMM::CAppReplyReport& reply)
{
    const quint8 length = reply.GetPayloadLength();
    // A payload shorter than the descriptor, or a length byte claiming more than the report holds,
    // leaves every field at its default, so m_Valid stays false and m_Type stays InvalidType.
    if (length < DescriptorSize || !reply.IsPayloadLengthInCapacity()) {
        return;
    }
    ParseDescriptor(reply.GetPayload(), length);
}

void CAppSetting::ParseDescriptor(const quint8* payload, quint8 length)
{
    m_Valid = true;
    m_Value = ReadLittleEndian16(payload);
    m_Type = payload[2];
    m_Reserved1[0] = payload[3];
    m_Reserved1[1] = payload[4];
    m_Min = ReadLittleEndian16(payload + 5);
    m_Max = ReadLittleEndian16(payload + 7);
    m_Reserved2 = payload[9];
    m_Name = ParseName(payload + DescriptorSize, length - DescriptorSize);
}

// A name whose last byte is 0 ends at its first NUL; otherwise it fills the
// rest of the payload.
QString CAppSetting::ParseName(const quint8* text, int length)
{
    if (length <= 0) {
        return QString();
    }
    int end = length;
    // The trailing 0 makes sure the scan stops inside the text; bytes a, b, 0, c, 0 give "ab",
    // while a, b, c give "abc".
    if (text[length - 1] == 0) {
        end = 0;
        while (text[end] != 0) {
            ++end;
        }
    }
    return QString::fromLatin1(reinterpret_cast<const char*>(text), end);
}
