#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// One report of the keyboard's application protocol as its data bytes, without the
// HID report-id byte: byte 0 command, byte 1 status (replies) or parameter (requests),
// byte 2 payload length, payload from byte 3. Also used for the keyboard's logs, where
// each record carries its running number and the time it passed the keyboard.
class KeyboardReport
{
public:
    static constexpr int DefaultDataSize = 64;
    static constexpr int PayloadOffset = 3;

    KeyboardReport() = default;
    explicit KeyboardReport(const QByteArray& data, int number = 0, qint64 atMs = 0,
                            const QByteArray& written = QByteArray());

    // 1-based running number in its log (requests and sent reports are counted apart).
    int number() const { return m_number; }
    // Milliseconds since the keyboard was created.
    qint64 atMs() const { return m_atMs; }
    const QByteArray& data() const { return m_data; }
    // For a request: the output report exactly as the host wrote it, report id first.
    const QByteArray& written() const { return m_written; }

    quint8 command() const { return byteAt(0); }
    quint8 status() const { return byteAt(1); }
    quint8 parameter() const { return byteAt(1); }
    quint8 payloadLength() const { return byteAt(2); }
    quint8 payloadByte(int offset) const { return byteAt(PayloadOffset + offset); }
    // The payload as far as the payload length byte says, never past the data.
    QByteArray payload() const;
    // Every byte from the payload's start to the end of the data.
    QByteArray payloadArea() const;
    quint8 byteAt(int index) const;

    // A zero-filled report of dataSize bytes with the given header and payload; the
    // payload is cut to what fits, and the length byte says how much was kept.
    static QByteArray build(int dataSize, quint8 command, quint8 status, const QByteArray& payload);
    // A host request of the default data size: command code, parameter, the payload length
    // byte (the payload's size unless payloadLength gives another), then the payload.
    static QByteArray request(quint8 code, quint8 parameter = 0,
                              const QByteArray& payload = QByteArray(), int payloadLength = -1);
    // An 0xE0 event report: 3-byte records of type and 16-bit little-endian value.
    static QByteArray eventReport(int dataSize, const QList<QPair<quint8, quint16>>& events);

private:
    QByteArray m_data;
    QByteArray m_written;
    int m_number = 0;
    qint64 m_atMs = 0;
};
