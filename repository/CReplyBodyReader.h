#pragma once

#include <QByteArray>
#include <QObject>

class QNetworkReply;

// Takes a reply's body while it arrives and holds it to a bound: a declared
// Content-Length above the bound is refused before any of the body is read,
// and a body that grows past it is refused as soon as it does. Refusing aborts
// the reply, which then finishes; the body read so far is dropped. Reading as
// the bytes come keeps Qt's own buffers small, so the memory a reply costs
// stays near the bound whatever the server sends.
class CReplyBodyReader : public QObject
{
    Q_OBJECT

public:
    CReplyBodyReader(QNetworkReply* reply, qint64 maxBodyBytes);
    ~CReplyBodyReader() override;

    // True once the reply was refused for its size.
    bool Exceeded() const { return m_Exceeded; }
    // Reads what is left and hands the body over.
    QByteArray TakeBody();

private:
    void CheckDeclaredLength();
    void ReadAvailable();
    void Refuse();

    QNetworkReply* m_pReply;
    qint64 m_MaxBodyBytes;
    QByteArray m_Body;
    bool m_Exceeded = false;
};
