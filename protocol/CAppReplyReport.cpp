/*
 * Gives checked access to the three header bytes and the payload of a protocol report. Each
 * accessor first asks HasHeader whether the data holds at least PayloadOffset bytes, so a short or
 * empty report reads as 0 or null and ignores writes. Assignment goes through Assign, which takes
 * the source's size before copying.
 */
#include "CAppReplyReport.h"

#include "KorcommProtocol.h"

namespace KORCOMM {

CAppReplyReport::CAppReplyReport(quint8 dataLength) : CUsbHidReport(dataLength) {}

CAppReplyReport::~CAppReplyReport() = default;

bool CAppReplyReport::HasHeader() const
{
    // Both tests matter: a report with no data also fails here, so header offsets 0 to 2 always
    // lie inside the data when the accessors use them.
    return GetData() && GetDataLength() >= PayloadOffset;
}

quint8 CAppReplyReport::GetHeaderByte(quint8 offset) const
{
    return HasHeader() ? *GetDataAt(offset) : 0;
}

void CAppReplyReport::SetHeaderByte(quint8 offset, quint8 value)
{
    if (HasHeader()) {
        *GetDataAt(offset) = value;
    }
}

quint8 CAppReplyReport::GetCommand() const
{
    return GetHeaderByte(CommandOffset);
}

void CAppReplyReport::SetCommand(quint8 command)
{
    SetHeaderByte(CommandOffset, command);
}

quint8 CAppReplyReport::GetStatus() const
{
    return GetHeaderByte(StatusOffset);
}

void CAppReplyReport::SetStatus(quint8 status)
{
    SetHeaderByte(StatusOffset, status);
}

quint8 CAppReplyReport::GetPayloadLength() const
{
    return GetHeaderByte(PayloadLengthOffset);
}

void CAppReplyReport::SetPayloadLength(quint8 length)
{
    SetHeaderByte(PayloadLengthOffset, length);
}

quint8* CAppReplyReport::GetPayload() const
{
    return HasHeader() ? GetDataAt(PayloadOffset) : nullptr;
}

quint8* CAppReplyReport::GetPayloadAt(quint8 offset) const
{
    quint8* payload = GetPayload();
    return payload ? payload + offset : nullptr;
}

quint8 CAppReplyReport::GetPayloadCapacity() const
{
    if (!HasHeader()) {
        return 0;
    }
    // Example: a data length of 64 gives 61, and 258 gives 255; the clip keeps any longer report
    // within quint8.
    return quint8(qMin<int>(GetDataLength() - PayloadOffset, 255));
}

bool CAppReplyReport::IsPayloadLengthInCapacity() const
{
    return HasHeader() && GetPayloadLength() <= GetPayloadCapacity();
}

CAppReplyReport& CAppReplyReport::operator=(const CAppReplyReport& other)
{
    Assign(other);
    return *this;
}

void CAppReplyReport::Assign(const CUsbHidReport& other)
{
    // Self-assignment and a source without a buffer skip the resize, so only Copy runs for them.
    if (&other != this && other.GetBuffer()) {
        Resize(other.GetSize());
    }
    Copy(other);
}

} // namespace KORCOMM
