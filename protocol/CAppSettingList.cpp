/*
 * Turns setting descriptors into request and reply values. The descriptor's type decides the
 * value's width. A write also records the value in the list.
 */
#include "CAppSettingList.h"

#include "CAppSendReport.h"

bool CAppSettingList::IsValid() const
{
    for (const CAppSetting& setting : *this) {
        if (!setting.m_Valid) {
            return false;
        }
    }
    return true;
}

bool CAppSettingList::Contains(int setting) const
{
    return setting >= 0 && setting < size();
}

quint8 CAppSettingList::GetValueWidth(quint8 type)
{
    return (type >= 3 && type <= 6) ? 2 : 1;
}

bool CAppSettingList::SetValue(KORCOMM::CAppSendReport& request, int setting, quint16 value)
{
    if (!Contains(setting)) {
        return false;
    }
    const quint8 type = at(setting).m_Type;
    if (type == 5 || type == 6) {
        return false;
    }
    if (type != 3 && type != 4) {
        // Example: type 1 with 0x1234 sends 0x34.
        value &= 0xFF;
    }
    return SetValueRaw(request, setting, value);
}

bool CAppSettingList::SetValueRaw(KORCOMM::CAppSendReport& request, int setting, quint16 value)
{
    if (!Contains(setting) || request.GetPayloadCapacity() < 2) {
        return false;
    }
    CAppSetting& descriptor = (*this)[setting];
    descriptor.m_Value = value;
    // The status byte carries the setting's number. Both payload bytes are written little-endian
    // even when the length byte announces only one, which the capacity test above makes room for.
    request.SetStatus(quint8(setting & 0xFF));
    request.SetPayloadLength(GetValueWidth(descriptor.m_Type));
    *request.GetPayloadAt(0) = quint8(value & 0xFF);
    *request.GetPayloadAt(1) = quint8(value >> 8);
    return true;
}

bool CAppSettingList::GetValue(const KORCOMM::CAppReplyReport& reply, int setting, quint16& value)
{
    if (!Contains(setting)) {
        return false;
    }
    if (reply.GetPayloadLength() < 2 || !reply.IsPayloadLengthInCapacity()) {
        return false;
    }
    const quint8* payload = reply.GetPayload();
    // Little-endian: payload bytes 0x34, 0x12 give 0x1234. The length checks above keep both reads
    // inside the report.
    value = quint16(payload[0] | (payload[1] << 8));
    (*this)[setting].m_Value = value;
    return true;
}
