/*
 * Wraps a report's bytes along with their log number, time and written form. Static helpers build
 * request, reply and event byte arrays in the header layout. Readers go through byteAt, so any
 * offset outside the data reads as 0.
 */
#include "KeyboardReport.h"

#include <QPair>

KeyboardReport::KeyboardReport(const QByteArray& data, int number, qint64 atMs,
                               const QByteArray& written)
    : m_data(data), m_written(written), m_number(number), m_atMs(atMs)
{}

QByteArray KeyboardReport::payload() const
{
    // The payload stops at the length byte or the end of the data, whichever comes first; a length
    // byte of 200 in 64 data bytes yields 61.
    return payloadArea().left(payloadLength());
}

QByteArray KeyboardReport::payloadArea() const
{
    return m_data.mid(PayloadOffset);
}

quint8 KeyboardReport::byteAt(int index) const
{
    if (index < 0 || index >= m_data.size())
        return 0;
    return static_cast<quint8>(m_data[index]);
}

QByteArray KeyboardReport::request(quint8 code, quint8 parameter, const QByteArray& payload,
                                   int payloadLength)
{
    QByteArray data(DefaultDataSize, '\0');
    data[0] = static_cast<char>(code);
    data[1] = static_cast<char>(parameter);
    // An explicit payloadLength lets a test state a length that differs from the bytes it
    // supplies.
    data[2] = static_cast<char>(payloadLength < 0 ? payload.size() : payloadLength);
    data.replace(PayloadOffset, payload.size(), payload);
    return data;
}

QByteArray KeyboardReport::build(int dataSize, quint8 command, quint8 status,
                                 const QByteArray& payload)
{
    // The data is never shorter than the 3-byte header, even when dataSize is smaller.
    QByteArray data(qMax(dataSize, PayloadOffset), '\0');
    // With dataSize 64 and a 100-byte payload, 61 bytes are kept and the length byte says 61.
    const int capacity = qMin(255, data.size() - PayloadOffset);
    const QByteArray kept = payload.left(capacity);
    data[0] = static_cast<char>(command);
    data[1] = static_cast<char>(status);
    data[2] = static_cast<char>(kept.size());
    data.replace(PayloadOffset, kept.size(), kept);
    return data;
}

QByteArray KeyboardReport::eventReport(int dataSize, const QList<QPair<quint8, quint16>>& events)
{
    QByteArray records;
    for (const auto& event : events) {
        // Each event becomes type, low byte, high byte; type 1 with value 0x0102 gives 01 02 01.
        records += static_cast<char>(event.first);
        records += static_cast<char>(event.second & 0xFF);
        records += static_cast<char>(event.second >> 8);
    }
    // Event reports use command 0xE0 with a status byte of 0.
    return build(dataSize, 0xE0, 0, records);
}
