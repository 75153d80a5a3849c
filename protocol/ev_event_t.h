#pragma once

#include <QMetaType>
#include <QtGlobal>

// One unsolicited keyboard event: an 8-bit type and a 16-bit little-endian
// value, three bytes with no padding, laid out as the records of an event
// report. Type 1 is the heartbeat.
struct ev_event_t
{
    static constexpr quint8 TypeHeartbeat = 0x01;
    static constexpr int RecordSize = 3;

    quint8 m_Type = 0;
    quint8 m_Value[2] = {0, 0};

    constexpr ev_event_t() = default;
    constexpr ev_event_t(quint8 type, quint16 value)
        : m_Type(type), m_Value{quint8(value & 0xFF), quint8(value >> 8)}
    {}

    // The record as it lies in the payload of an event report.
    static ev_event_t FromRecord(const quint8* record)
    {
        ev_event_t event;
        event.m_Type = record[0];
        event.m_Value[0] = record[1];
        event.m_Value[1] = record[2];
        return event;
    }

    constexpr quint8 GetType() const { return m_Type; }
    constexpr quint16 GetValue() const { return quint16(m_Value[0] | (m_Value[1] << 8)); }

    friend constexpr bool operator==(const ev_event_t& a, const ev_event_t& b)
    {
        return a.m_Type == b.m_Type && a.GetValue() == b.GetValue();
    }
    friend constexpr bool operator!=(const ev_event_t& a, const ev_event_t& b) { return !(a == b); }
};

static_assert(sizeof(ev_event_t) == 3, "ev_event_t must stay three packed bytes");

Q_DECLARE_METATYPE(ev_event_t)
