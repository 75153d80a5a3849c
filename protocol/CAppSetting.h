#pragma once

#include <QString>
#include <QtGlobal>

namespace KORCOMM {
class CAppReplyReport;
}

// One of the keyboard's setting descriptors, as a reply to command 0x04
// carries it: the ten descriptor bytes in wire order, then the name.
class CAppSetting
{
public:
    static constexpr quint8 InvalidType = 8;
    static constexpr quint8 DescriptorSize = 10;

    CAppSetting() = default;
    explicit CAppSetting(const KORCOMM::CAppReplyReport& reply);

    quint16 m_Value = 0;
    quint8 m_Type = InvalidType;
    quint8 m_Reserved1[2] = {0, 0};
    quint16 m_Min = 0;
    quint16 m_Max = 0;
    quint8 m_Reserved2 = 0;
    QString m_Name;
    bool m_Valid = false;

private:
    void ParseDescriptor(const quint8* payload, quint8 length);
    static QString ParseName(const quint8* text, int length);
};
