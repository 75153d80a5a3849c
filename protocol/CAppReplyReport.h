#pragma once

#include "CUsbHidReport.h"

#include <QMetaType>

namespace KORCOMM {

// A reply or unsolicited report of the keyboard protocol (and, through
// CAppSendReport, a request). Data byte 0 is the command, byte 1 the status
// or parameter, byte 2 the payload length, and the payload starts at byte 3.
// The accessors never reach past the report: on a report too short for the
// header they read 0 and write nothing.
class CAppReplyReport : public CUsbHidReport
{
public:
    CAppReplyReport() = default;
    explicit CAppReplyReport(quint8 dataLength);
    CAppReplyReport(const CAppReplyReport& other) = default;
    // Takes the other's size as well as its bytes (see Assign).
    CAppReplyReport& operator=(const CAppReplyReport& other);
    ~CAppReplyReport() override;

    quint8 GetCommand() const;
    void SetCommand(quint8 command);
    quint8 GetStatus() const;
    void SetStatus(quint8 status);
    quint8 GetPayloadLength() const;
    void SetPayloadLength(quint8 length);

    // Null when the report has no room for the header.
    quint8* GetPayload() const;
    // No bound test: the offset must lie below GetPayloadCapacity().
    quint8* GetPayloadAt(quint8 offset) const;
    // Data length minus 3, clipped to 0 .. 255.
    quint8 GetPayloadCapacity() const;
    // The payload length byte does not claim more than the report holds.
    bool IsPayloadLengthInCapacity() const;

    // Makes this report exactly the other: the same size and bytes. A reply slot that once
    // held a longer report (of another keyboard) must not keep that size, or the capacity
    // checks would pass and bytes of the old report would show behind the new one. A slot
    // of the same size keeps its buffer.
    void Assign(const CUsbHidReport& other);

private:
    bool HasHeader() const;
    quint8 GetHeaderByte(quint8 offset) const;
    void SetHeaderByte(quint8 offset, quint8 value);
};

} // namespace KORCOMM

Q_DECLARE_METATYPE(KORCOMM::CAppReplyReport)
