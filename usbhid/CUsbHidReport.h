#pragma once

#include <QtGlobal>

// One HID report in a zero-filled heap buffer: byte 0 is the report id, the data follows.
class CUsbHidReport
{
public:
    CUsbHidReport();
    explicit CUsbHidReport(quint8 dataLength);
    CUsbHidReport(const CUsbHidReport& other);
    virtual ~CUsbHidReport();

    CUsbHidReport& operator=(const CUsbHidReport& other);

    void SetReportId(quint8 id);
    quint8 GetReportId() const;

    quint8* GetData() const;
    quint8* GetDataAt(quint8 offset) const;
    quint16 GetDataLength() const;

    quint8* GetBuffer() const;
    quint16 GetSize() const;

    void Resize(quint16 size);
    void SetDataLength(quint8 dataLength);
    void Copy(const CUsbHidReport& other);

private:
    bool CanHold(const CUsbHidReport& other) const;
    void Release();

    quint8* m_Buffer = nullptr;
    quint16 m_Size = 0;
};
