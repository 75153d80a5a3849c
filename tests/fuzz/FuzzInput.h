#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// Cuts one fuzz input into the pieces a target needs. A record is a 16-bit
// little-endian length and that many bytes (fewer at the end of the input);
// make-seeds.py writes seeds in the same form. Past the end every piece is
// empty and every number 0, so any input is a valid one.
class FuzzInput
{
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }

    quint8 byte()
    {
        return atEnd() ? 0 : m_data[m_pos++];
    }

    quint16 word()
    {
        const quint16 low = byte();
        return quint16(low | (quint16(byte()) << 8));
    }

    QByteArray bytes(size_t count)
    {
        const size_t taken = qMin(count, remaining());
        QByteArray piece(reinterpret_cast<const char*>(m_data + m_pos), int(taken));
        m_pos += taken;
        return piece;
    }

    QByteArray record() { return bytes(word()); }

    QByteArray rest() { return bytes(remaining()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
