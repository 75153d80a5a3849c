#include "CUsbHidReport.h"

#include <cstdlib>
#include <cstring>

namespace {
// A report always keeps its report id byte.
constexpr quint16 MinimumSize = 1;
// The largest report that an 8-bit data length can describe.
constexpr quint16 LargestSizeByDataLength = 256;
} // namespace

CUsbHidReport::CUsbHidReport()
{
    SetDataLength(0);
}

CUsbHidReport::CUsbHidReport(quint8 dataLength)
{
    SetDataLength(dataLength);
}

CUsbHidReport::CUsbHidReport(const CUsbHidReport& other) : CUsbHidReport()
{
    Copy(other);
}

CUsbHidReport::~CUsbHidReport()
{
    Release();
}

CUsbHidReport& CUsbHidReport::operator=(const CUsbHidReport& other)
{
    Copy(other);
    return *this;
}

void CUsbHidReport::SetReportId(quint8 id)
{
    if (m_Buffer)
        m_Buffer[0] = id;
}

quint8 CUsbHidReport::GetReportId() const
{
    return m_Buffer ? m_Buffer[0] : 0;
}

quint8* CUsbHidReport::GetData() const
{
    return m_Buffer ? m_Buffer + 1 : nullptr;
}

quint8* CUsbHidReport::GetDataAt(quint8 offset) const
{
    return m_Buffer ? m_Buffer + 1 + offset : nullptr;
}

quint16 CUsbHidReport::GetDataLength() const
{
    return m_Size > 0 ? quint16(m_Size - 1) : 0;
}

quint8* CUsbHidReport::GetBuffer() const
{
    return m_Buffer;
}

quint16 CUsbHidReport::GetSize() const
{
    return m_Size;
}

void CUsbHidReport::Resize(quint16 size)
{
    size = qMax(size, MinimumSize);
    if (m_Buffer && m_Size == size)
        return;
    Release();
    m_Buffer = static_cast<quint8*>(calloc(size, 1));
    // An allocation failure leaves an empty report (size 0, no buffer) that every
    // transfer refuses.
    m_Size = m_Buffer ? size : 0;
}

void CUsbHidReport::SetDataLength(quint8 dataLength)
{
    Resize(quint16(quint16(dataLength) + 1));
}

void CUsbHidReport::Copy(const CUsbHidReport& other)
{
    if (&other == this)
        return;
    if (!other.m_Buffer) {
        Release();
        return;
    }
    if (!CanHold(other)) {
        if (other.m_Size <= LargestSizeByDataLength)
            SetDataLength(quint8(other.m_Size - 1));
        else
            Resize(other.m_Size);
    }
    if (m_Buffer)
        memcpy(m_Buffer, other.m_Buffer, other.m_Size);
}

// The buffer is reused when its data length, taken as an 8-bit value, is not smaller than the
// other's. Lengths beyond 8 bits would defeat that measure, so the real sizes decide as well.
bool CUsbHidReport::CanHold(const CUsbHidReport& other) const
{
    if (!m_Buffer)
        return false;
    const quint8 ownLength = quint8(m_Size - 1);
    const quint8 otherLength = quint8(other.m_Size - 1);
    return ownLength >= otherLength && m_Size >= other.m_Size;
}

void CUsbHidReport::Release()
{
    free(m_Buffer);
    m_Buffer = nullptr;
    m_Size = 0;
}
